#include "agent/localstore/credential_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/crypto.h"
#include "common/encoding.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace orvane::localstore {
namespace {

// Loading and creating the key file is serialised for the whole process.
std::mutex& keyFileMutex() {
  static std::mutex mu;
  return mu;
}

const char* const kInvalidKey = "invalid local route credential key";
const char* const kInvalidSealed = "invalid encrypted route credential";

using platform::writeAll;

// Creates the key file exclusively with mode 0600. A file that could not be
// written completely is removed again: a short key would make every later
// route operation fail for good.
Status createKeyFile(const std::filesystem::path& path, std::string_view key) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  Status status = writeAll(fd.get(), key, path);
  if (status && ::fsync(fd.get()) != 0) status = fail(Error::pathError("sync", path.string(), errno));
  if (status && ::close(fd.release()) != 0) status = fail(Error::pathError("close", path.string(), errno));
  if (!status) ::unlink(path.c_str());
  return status;
}

Result<std::string> readKeyFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::pathError("open", path.string(), errno));
  std::string content;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::pathError("read", path.string(), errno));
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::filesystem::path routeKeyPath(const std::filesystem::path& databasePath) {
  return databasePath.parent_path() / kRouteKeyFileName;
}

Result<RouteCipher> RouteCipher::load(const std::filesystem::path& keyPath) {
  const std::lock_guard lock(keyFileMutex());
  auto key = readKeyFile(keyPath);
  if (!key && key.error().isNotExist()) {
    key = crypto::randomBytes(crypto::kAesKeySize);
    if (!key) return fail(key.error());
    if (auto status = createKeyFile(keyPath, *key); !status) return fail(status.error());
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
