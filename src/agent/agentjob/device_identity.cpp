#include "agent/agentjob/device_identity.h"

#include <optional>

#include "common/crypto.h"
#include "common/encoding.h"
#include "platform/files.h"
#include "common/json_fields.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/folders.h"
#include "platform/platform_info.h"

namespace orvane::agentjob {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRandomBaseBytes = 16;

fs::path identityFile(const fs::path& base) { return base / "Orvane" / "state" / "identity.json"; }

constexpr auto kIdentityRecord = json::record<DeviceIdentity>(
    "agentjob.DeviceIdentity",
    json::field("deviceId", &DeviceIdentity::deviceId),
    json::field("userId", &DeviceIdentity::userId),
    json::field("fingerprintHashes", &DeviceIdentity::fingerprintHashes, json::omitEmpty),
    json::field("mode", &DeviceIdentity::mode, json::omitEmpty));

// A stored identity, when the text decodes and names both identifiers.
std::optional<DeviceIdentity> decodeIdentity(std::string_view text) {
  const auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto identity = json::read(kIdentityRecord, *value);
  if (!identity || identity->deviceId.empty() || identity->userId.empty()) return std::nullopt;
  return std::move(*identity);
}

DeviceIdentity adopt(DeviceIdentity identity, std::string_view mode, const FingerprintSource& fingerprints) {
  identity.mode = mode;
  if (identity.fingerprintHashes.empty()) identity.fingerprintHashes = fingerprints();
  return identity;
}

}  // namespace

json::Value toJson(const DeviceIdentity& identity) { return json::write(kIdentityRecord, identity); }

std::vector<std::string> fingerprintHashesOf(std::string_view machineId) {
  const std::string_view id = unicode::trimSpace(machineId);
  if (id.empty()) return {};
  return {crypto::sha256Hex("machine:" + std::string(id))};
}

std::vector<std::string> collectFingerprintHashes() { return fingerprintHashesOf(platform::machineId()); }

Result<std::string> randomHex(std::size_t bytes) {
  auto random = crypto::randomBytes(bytes);
  if (!random) return fail(random.error());
  return encoding::hexEncode(*random);
}

Result<DeviceIdentity> loadIdentityAt(const fs::path& base, std::string_view mode,
                                      const FingerprintSource& fingerprints) {
  const fs::path file = identityFile(base);
  const auto stored = platform::readFile(file);
  if (!stored && !stored.error().isNotExist()) return fail(stored.error());
  if (stored) {
    if (auto existing = decodeIdentity(*stored)) return adopt(std::move(*existing), mode, fingerprints);
  }

  DeviceIdentity identity;
  identity.fingerprintHashes = fingerprints();
  std::string baseValue;
  if (!identity.fingerprintHashes.empty()) {
    baseValue = identity.fingerprintHashes.front();
  } else {
    auto random = randomHex(kRandomBaseBytes);
    if (!random) return fail(random.error());
    baseValue = std::move(*random);
  }
  identity.deviceId = "device-" + baseValue;
  identity.userId = "desktop-" + baseValue;
  identity.mode = mode;

  if (auto made = platform::ensureDir(file.parent_path(), 0700); !made) return fail(made.error());
  const std::string encoded = json::marshal(toJson(identity));
  // A missing file is created only while still missing, so that processes
  // racing to create it all end up with the first one; a broken file is
  // replaced.
  const Status written = stored ? platform::writeFileAtomic(file, encoded, 0600)
                                : platform::createFileAtomic(file, encoded, 0600);
  if (written) return identity;
  if (const auto again = platform::readFile(file)) {
    if (auto existing = decodeIdentity(*again)) return adopt(std::move(*existing), mode, fingerprints);
  }
  return fail(written.error());
}

Result<DeviceIdentity> loadIdentity() {
  // Never relative to the working folder, nor under "/" for a user without
  // a home.
  auto root = platform::absoluteDataRoot();
  if (!root) return fail(errorf("locate Orvane state directory: %w", root.error()));
  return loadIdentityAt(*root, kIdentityMode);
}

}  // namespace orvane::agentjob
