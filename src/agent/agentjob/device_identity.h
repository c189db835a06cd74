#pragma once
// The stable identity of this machine and its user that an install job
// registers with the platform service when the desktop passed none: kept in
// "identity.json" under "Orvane/state" of the data folder, derived from the
// machine identifier when it can be read and from random bytes otherwise.
// Created once, then only read.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orvane::agentjob {

inline constexpr std::string_view kIdentityMode = "machine";

struct DeviceIdentity {
  std::string deviceId;  // "device-" and the base value
  std::string userId;    // "desktop-" and the base value
  // At most one: the machine fingerprint, 64 lower-case hex digits.
  std::vector<std::string> fingerprintHashes;
  std::string mode;
};
json::Value toJson(const DeviceIdentity& identity);

using FingerprintSource = std::function<std::vector<std::string>()>;

// The fingerprint of a machine identifier: SHA-256 of "machine:" and the
// trimmed identifier; none for a blank one.
std::vector<std::string> fingerprintHashesOf(std::string_view machineId);
// The fingerprints of this machine (its identifier as platform::machineId
// reads it, the desktop's too); never fails.
std::vector<std::string> collectFingerprintHashes();

// That many random bytes as lower-case hex digits.
Result<std::string> randomHex(std::size_t bytes);

// Reads the identity under `base`, or creates it. A valid file wins (its
// mode becomes `mode`, missing fingerprints are filled in memory only); a
// missing, undecodable or incomplete one is replaced by a new identity
// written through a temporary file. When several processes create it at
// once, the first one published is the one every process returns.
Result<DeviceIdentity> loadIdentityAt(const std::filesystem::path& base, std::string_view mode,
                                      const FingerprintSource& fingerprints = collectFingerprintHashes);
// The identity under the data folder, in the machine mode; fails with
// "locate Orvane state directory: %w" when no absolute data folder is known.
Result<DeviceIdentity> loadIdentity();

}  // namespace orvane::agentjob
