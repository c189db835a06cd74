#include "common/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>

#include "common/encoding.h"
#include "common/gofmt.h"

namespace orvane::crypto {
namespace {

std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Status checkGcmInputs(std::string_view key, std::string_view nonce, std::size_t dataSize, std::size_t aadSize) {
  if (key.size() != kAesKeySize) return fail(sprintf("crypto/aes: invalid key size %d", key.size()));
  if (nonce.size() != kGcmNonceSize) return fail("crypto/cipher: incorrect nonce length given to GCM");
  // EVP lengths are int.
  if (dataSize > INT_MAX || aadSize > INT_MAX) return fail("crypto/cipher: message too large for GCM");
  return {};
}

Result<CipherCtx> gcmContext(bool encrypt, std::string_view key, std::string_view nonce) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("aes-gcm: " + opensslError());
  const auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1) {
    return fail("aes-gcm: " + opensslError());
  }
  return ctx;
}

}  // namespace

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  if (n > INT_MAX) return fail("read random bytes: request too large");
  if (RAND_bytes(bytes(out), static_cast<int>(n)) != 1) return fail("read random bytes: " + opensslError());
  return out;
}

std::string sha256(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

std::string sha256Hex(std::string_view data) { return encoding::hexEncode(sha256(data)); }

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
  void reset() {
    // Only allocation can fail here, which the rest of the program treats as fatal too.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) std::abort();
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->reset(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  if (!data.empty()) EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size());
}

std::string Sha256::finish() {
  std::string digest(32, '\0');
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->ctx.get(), bytes(digest), &size);
  state_->reset();
  return digest;
}

std::string Sha256::finishHex() { return encoding::hexEncode(finish()); }

Result<std::string> aesGcmSeal(std::string_view key32, std::string_view nonce12, std::string_view plaintext,
                               std::string_view additionalData) {
  if (auto ok = checkGcmInputs(key32, nonce12, plaintext.size(), additionalData.size()); !ok) {
    return fail(ok.error());
  }
  auto ctx = gcmContext(true, key32, nonce12);
  if (!ctx) return fail(ctx.error());
  int len = 0;
  if (!additionalData.empty() && EVP_EncryptUpdate(ctx->get(), nullptr, &len, bytes(additionalData),
                                                   static_cast<int>(additionalData.size())) != 1) {
    return fail("aes-gcm seal: " + opensslError());
  }
  std::string out(plaintext.size() + kGcmTagSize, '\0');
  int written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx->get(), bytes(out), &written, bytes(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return fail("aes-gcm seal: " + opensslError());
  }
  if (EVP_EncryptFinal_ex(ctx->get(), bytes(out) + written, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + plaintext.size()) != 1) {
    return fail("aes-gcm seal: " + opensslError());
  }
  return out;
}

Result<std::string> aesGcmOpen(std::string_view key32, std::string_view nonce12, std::string_view ciphertextAndTag,
                               std::string_view additionalData) {
  if (auto ok = checkGcmInputs(key32, nonce12, ciphertextAndTag.size(), additionalData.size()); !ok) {
    return fail(ok.error());
  }
  const Error authFailed("cipher: message authentication failed");
  if (ciphertextAndTag.size() < kGcmTagSize) return fail(authFailed);
  const std::string_view ciphertext = ciphertextAndTag.substr(0, ciphertextAndTag.size() - kGcmTagSize);
  std::string tag(ciphertextAndTag.substr(ciphertext.size()));

  auto ctx = gcmContext(false, key32, nonce12);
  if (!ctx) return fail(ctx.error());
  int len = 0;
  if (!additionalData.empty() && EVP_DecryptUpdate(ctx->get(), nullptr, &len, bytes(additionalData),
                                                   static_cast<int>(additionalData.size())) != 1) {
    return fail("aes-gcm open: " + opensslError());
  }
  std::string out(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(ctx->get(), bytes(out), &written, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1) {
    return fail("aes-gcm open: " + opensslError());
  }
  if (EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1) {
    return fail("aes-gcm open: " + opensslError());
  }
  if (EVP_DecryptFinal_ex(ctx->get(), bytes(out) + written, &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(out.data(), out.size());
    return fail(authFailed);
  }
  return out;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()), EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const bool verified = key && md && EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                        EVP_DigestVerify(md.get(), bytes(signature), signature.size(), bytes(message),
                                         message.size()) == 1;
  ERR_clear_error();
  return verified;
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string systemCertificateFolder() { return X509_get_default_cert_dir(); }

}  // namespace orvane::crypto
