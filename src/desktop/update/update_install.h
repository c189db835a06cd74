#pragma once
// Installing a downloaded update package: only a file of the updates folder
// named as a download names it, with the .deb extension, whose detached
// signature verifies against the publisher's key, is handed to the system's
// package tool. It is opened once, without following a link, and read from
// that descriptor for the check.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>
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

// The argument list that installs the package at a path.
using PackageInstallCommand = std::function<std::vector<std::string>(const std::filesystem::path& package)>;

// "pkexec apt-get install -y <package>" (full paths, with a wait for the
// package database's lock), or apt-get alone when this process runs as root.
std::vector<std::string> systemPackageInstallCommand(const std::filesystem::path& package);

// The checks in order ("更新目录不存在", "安装包不存在，请重新下载",
// "只能运行 Orvane 已下载的更新安装包", "不支持的安装包类型", then the
// signature), then starts `install` for the package's resolved path in a
// session of its own; it outlives the desktop. Nothing starts when a check
// fails.
Status runDownloadedInstaller(const std::filesystem::path& dataDirectory, std::string_view path,
                              std::string_view publisherKey,
                              const PackageInstallCommand& install = systemPackageInstallCommand);

}  // namespace orvane::desktop
