#pragma once
// The page's description of this machine: a stable device identity derived
// from the machine identifier (the same input as the agent program's device
// fingerprint) or, without one, from a random value kept in the data folder;
// and the platform, kernel version and architecture.

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "desktop/records/command_replies.h"
#include "platform/platform_info.h"

namespace orvane::desktop {

inline constexpr std::string_view kDeviceIdentityFile = "device-identity";

struct DeviceIdentityReply {
  std::string deviceId;         // "device-" + fingerprintHash
  std::string fingerprintHash;  // SHA-256 of "machine:" + the machine value, 64 hex digits
  std::string mode = "machine";
  bool operator==(const DeviceIdentityReply&) const = default;
};
std::string writeDeviceIdentityReply(const DeviceIdentityReply& reply);

struct DeviceIdentitySources {
  // Read in order; the first with a non-blank content is the machine value
  // (the agent program reads the same files).
  std::vector<std::filesystem::path> machineIdFiles = platform::machineIdFiles();
  // Where "device-identity" lives; empty: the desktop's data directory.
  std::filesystem::path dataDirectory;
};

DeviceIdentityReply deviceIdentityFor(std::string_view machineValue);

// The machine identifier, else the kept random value (created once, 0600,
// published whole so that concurrent first calls agree on one value). Fails
// with the data directory's text, "无法创建设备身份目录：{}" or
// "无法保存设备身份：{}".
Result<DeviceIdentityReply> deviceIdentity(const DeviceIdentitySources& sources = {});

// {"linux-x64", the kernel release "<major>.<minor>.<patch>", "x86_64"};
// fails with "无法读取系统版本：{}".
Result<HostSystemInfo> hostSystemInfo();

}  // namespace orvane::desktop
