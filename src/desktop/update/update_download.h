#pragma once
// Downloading the desktop's own installer: the checks of a target version
// and of each address, and the download itself, run by curl from PATH into
// the data directory's "updates" folder, address after address until one
// gives the installer and its detached signature.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "desktop/records/command_replies.h"

namespace orvane::desktop {

inline constexpr std::size_t kMaxUpdateAddresses = 10;
inline constexpr std::string_view kUpdatesFolder = "updates";
inline constexpr std::string_view kInstallerPrefix = "Orvane-";
// Beside each installer: its detached Ed25519 signature, fetched from the
// installer's address with this appended to the path.
inline constexpr std::string_view kSignatureSuffix = ".sig";

// The setting that names a PEM file of certificate authorities that update
// downloads trust besides the system's (a private mirror, a test's own
// authority); unset or blank: the system's alone. Certificates and host
// names are verified either way.
inline constexpr std::string_view kUpdateCaFileVariable = "ORVANE_UPDATE_CA_FILE";

// The file the setting names, empty when it is not set.
std::filesystem::path updateCaFile();

// "更新版本格式无效" unless the text, as given, is three dot-separated
// runs of ASCII digits, each at most 4294967295.
Status parseTargetVersion(std::string_view text);

// The update package's extension and the refusal of any other file.
inline constexpr std::string_view kUpdatePackageExtension = "deb";
inline constexpr std::string_view kForeignPackageText = "安装包不适用于 Linux";

// The package's extension ("deb") for a download address, or why the
// address is refused: "更新下载地址无效", "更新下载地址必须为 HTTPS" (not
// plain https with a host: user information or a fragment),
// "安装包不适用于 Linux" (a path that does not end in .deb, such as an
// .exe, .msi, .dmg or .rpm).
Result<std::string> checkUpdateDownload(std::string_view address);

// The expected size from response headers as curl dumps them (every
// response of a redirect chain in turn): the last Content-Length that is an
// unsigned decimal number, 0 when there is none.
std::uint64_t readContentLength(std::string_view headers);

struct UpdateDownload {
  std::filesystem::path dataDirectory;
  std::string targetVersion;
  std::vector<std::string> addresses;
  // Authorities trusted besides the system's (empty: none).
  std::filesystem::path extraCaFile;
  // Delivers one message to the page; a failure stops the download.
  std::function<Status(const UpdateProgress&)> sendProgress;
  std::chrono::milliseconds pollInterval{250};
};

// Runs the download (the stem's number is drawn once the updates folder
// exists); the installer's full path, or the failure text.
Result<std::filesystem::path> downloadUpdateInstaller(const UpdateDownload& download);

}  // namespace orvane::desktop
