#include "desktop/agents/device_identity.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "desktop/daemonclient/data_directory.h"
#include "desktop/records/strict_records.h"
#include "platform/files.h"
#include "platform/platform_info.h"

namespace orvane::desktop {
namespace {

constexpr std::size_t kRandomBytes = 32;

// The kept value: read when the file reads as UTF-8 text; otherwise a new
// random value published whole (a temporary file linked only while the name
// is free), so that a second first call reads the winner's value.
Result<std::string> keptValue(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kDeviceIdentityFile;
  if (auto content = platform::readFile(file); content && unicode::validUtf8(*content))
    return std::string(unicode::trimSpace(*content));
  auto random = crypto::randomBytes(kRandomBytes);
  if (!random) return fail("无法保存设备身份：" + random.error().message());
  const std::string value = encoding::hexEncode(*random);
  if (auto made = platform::ensureDir(folder); !made) return fail("无法创建设备身份目录：" + made.error().message());
  auto created = platform::createFileAtomic(file, value, 0600);
  if (created) return value;
  // Another first call published its value meanwhile: that one counts.
  if (auto content = platform::readFile(file); content && unicode::validUtf8(*content))
    return std::string(unicode::trimSpace(*content));
  // The file is there but unreadable: it is replaced, as a missing one is.
  if (auto replaced = platform::writeFileAtomic(file, value, 0600); !replaced)
    return fail("无法保存设备身份：" + replaced.error().message());
  return value;
}

}  // namespace

std::string writeDeviceIdentityReply(const DeviceIdentityReply& reply) {
  json::Value value = json::Value::object();
  value["deviceId"] = reply.deviceId;
  value["fingerprintHash"] = reply.fingerprintHash;
  value["mode"] = reply.mode;
  return strict::compact(value);
}

DeviceIdentityReply deviceIdentityFor(std::string_view machineValue) {
  const std::string hash = crypto::sha256Hex("machine:" + std::string(machineValue));
  return {"device-" + hash, hash, "machine"};
}

Result<DeviceIdentityReply> deviceIdentity(const DeviceIdentitySources& sources) {
  if (std::string value = platform::machineIdIn(sources.machineIdFiles); !value.empty()) return deviceIdentityFor(value);
  std::filesystem::path folder = sources.dataDirectory;
  if (folder.empty()) {
    auto data = dataDirectory();
    if (!data) return fail(data.error());
    folder = *data;
  }
  auto value = keptValue(folder);
  if (!value) return fail(value.error());
  return deviceIdentityFor(*value);
}

Result<HostSystemInfo> hostSystemInfo() {
  auto version = platform::readOsVersion();
  if (!version) return fail("无法读取系统版本：" + version.error().message());
  HostSystemInfo info;
  info.osVersion = *version;
  return info;
}

}  // namespace orvane::desktop
