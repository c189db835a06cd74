#include "agent/localstore/credential_key.h"

#include <mutex>

#include "common/crypto.h"
#include "common/encoding.h"
#include "platform/files.h"

namespace orvane::localstore {
namespace {

// Loading and creating the key file is serialised for the whole process.
std::mutex& keyFileMutex() {
  static std::mutex mu;
  return mu;
}

const char* const kInvalidKey = "invalid local route credential key";
const char* const kInvalidSealed = "invalid encrypted route credential";

}  // namespace

std::filesystem::path routeKeyPath(const std::filesystem::path& databasePath) {
  return databasePath.parent_path() / kRouteKeyFileName;
}

Result<RouteCipher> RouteCipher::load(const std::filesystem::path& keyPath) {
  const std::lock_guard lock(keyFileMutex());
  auto key = platform::readFile(keyPath);
  if (!key && key.error().isNotExist()) {
    key = crypto::randomBytes(crypto::kAesKeySize);
    if (!key) return fail(key.error());
    // Created exclusively, owner-only; a short key would make every later
    // route operation fail for good, so a partly written file is removed.
    if (auto status = platform::createExclusiveFile(keyPath, *key, 0600); !status) return fail(status.error());
  }
  if (!key) return fail(key.error());
  if (key->size() != crypto::kAesKeySize) return fail(kInvalidKey);
  return RouteCipher(std::move(*key));
}

Result<std::string> RouteCipher::seal(std::string_view plaintext, std::string_view additionalData) const {
  auto nonce = crypto::randomBytes(crypto::kGcmNonceSize);
  if (!nonce) return fail(nonce.error());
  auto sealed = crypto::aesGcmSeal(key_, *nonce, plaintext, additionalData);
  if (!sealed) return fail(sealed.error());
  return encoding::base64StdEncode(*nonce + *sealed);
}

Result<std::string> RouteCipher::open(std::string_view sealed, std::string_view additionalData) const {
  const auto raw = encoding::base64StdDecode(sealed);
  if (!raw || raw->size() < crypto::kGcmNonceSize) return fail(kInvalidSealed);
  const std::string_view bytes(*raw);
  return crypto::aesGcmOpen(key_, bytes.substr(0, crypto::kGcmNonceSize), bytes.substr(crypto::kGcmNonceSize),
                            additionalData);
}

Result<std::string> sealSecret(const std::filesystem::path& keyPath, std::string_view text,
                               std::string_view additionalData) {
  auto cipher = RouteCipher::load(keyPath);
  if (!cipher) return fail(cipher.error());
  return cipher->seal(text, additionalData);
}

Result<std::string> openSecret(const std::filesystem::path& keyPath, std::string_view sealed,
                               std::string_view additionalData) {
  auto cipher = RouteCipher::load(keyPath);
  if (!cipher) return fail(cipher.error());
  return cipher->open(sealed, additionalData);
}

}  // namespace orvane::localstore
