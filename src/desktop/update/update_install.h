#pragma once
// Starting a downloaded installer: only a file of the updates folder named
// as a download names it, with an exe or msi extension, whose detached
// signature verifies against the publisher's key. The file that was
// verified is the file that runs: it is opened once, without following a
// link, and that descriptor is both read for the check and executed.

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

inline constexpr std::string_view kBadSignatureText = "安装包签名无效，已拒绝运行";

// The setting that holds the update publisher's Ed25519 public key (32
// bytes, standard base64); the release key when it is not set.
inline constexpr std::string_view kUpdatePublisherKeyVariable = "ORVANE_UPDATE_PUBLISHER_KEY";
inline constexpr std::string_view kReleasePublisherKey = "ZZV4r4lohOh8tb9aw7RAOQUpfwIdkwb7z8X0yp1He7E=";

// The key from the setting, else the release key (base64 text).
std::string updatePublisherKey();

// The checks in order ("更新目录不存在", "安装包不存在，请重新下载",
// "只能运行 Orvane 已下载的更新安装包", "不支持的安装包类型", then the
// signature), then starts the installer without arguments in a session of
// its own; it outlives the desktop. Nothing starts when a check fails.
Status runDownloadedInstaller(const std::filesystem::path& dataDirectory, std::string_view path,
                              std::string_view publisherKey);

}  // namespace orvane::desktop
