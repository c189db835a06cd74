#pragma once
// The route credential key: 32 random bytes in a file beside state.db that
// seal API keys and other secrets at rest with AES-256-GCM.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::localstore {

inline constexpr std::string_view kRouteKeyFileName = "route-credentials.key";

// The key file that belongs to the database file `databasePath`.
std::filesystem::path routeKeyPath(const std::filesystem::path& databasePath);

class RouteCipher {
 public:
  // Reads the key file, creating it from the system's random source when it
  // does not exist. The file is read on every call; nothing is cached.
  static Result<RouteCipher> load(const std::filesystem::path& keyPath);

  // Standard base64 (padded) of nonce || ciphertext || tag, with a fresh
  // 12-byte nonce per call.
  Result<std::string> seal(std::string_view plaintext, std::string_view additionalData) const;
  // Opens what seal made. Fails with "invalid encrypted route credential"
  // when the text is not base64 of at least a nonce, and with the cipher's
  // authentication error when anything was altered or the additional data
  // differs.
  Result<std::string> open(std::string_view sealed, std::string_view additionalData) const;

 private:
  explicit RouteCipher(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// load + seal / open in one call, for secrets other than route credentials.
Result<std::string> sealSecret(const std::filesystem::path& keyPath, std::string_view text,
                               std::string_view additionalData);
Result<std::string> openSecret(const std::filesystem::path& keyPath, std::string_view sealed,
                               std::string_view additionalData);

}  // namespace orvane::localstore
