#pragma once
// The few cryptographic primitives the system needs, over OpenSSL 3.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::crypto {

// n bytes from the system's cryptographic random source.
Result<std::string> randomBytes(std::size_t n);

// 32 raw bytes.
std::string sha256(std::string_view data);
// 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

// Incremental SHA-256 for data that arrives in pieces (files, downloads).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The 32-byte digest; the object then starts over.
  std::string finish();
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// AES-256-GCM. The sealed form is the ciphertext followed by the 16-byte tag.
Result<std::string> aesGcmSeal(std::string_view key32, std::string_view nonce12, std::string_view plaintext,
                               std::string_view additionalData);
// Fails with "cipher: message authentication failed" when anything was altered.
Result<std::string> aesGcmOpen(std::string_view key32, std::string_view nonce12, std::string_view ciphertextAndTag,
                               std::string_view additionalData);

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Whether `signature` (64 raw bytes) is the Ed25519 signature of `message`
// by the holder of `publicKey` (32 raw bytes); keys and signatures of
// another size never verify.
bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature);

// The folder of the system's trusted certificate authorities as the TLS
// library was built to read it (hashed names, one certificate a file).
std::string systemCertificateFolder();

// Compares without a timing that depends on where the texts differ.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace orvane::crypto
