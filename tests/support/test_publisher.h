#pragma once
// An Ed25519 publisher key pair made for one test: its public key as the
// settings hold it (standard base64) and signatures as publishers ship them.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/encoding.h"

namespace orvane::testing {

struct Publisher {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          EVP_PKEY_free};

  std::string publicKeyText() const {
    std::string raw(32, '\0');
    std::size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return encoding::base64StdEncode(raw);
  }
  // The 64 signature bytes.
  std::string signRaw(std::string_view message) const {
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
  }
  // The same as standard base64.
  std::string sign(std::string_view message) const { return encoding::base64StdEncode(signRaw(message)); }
};

}  // namespace orvane::testing
