#include "common/crypto.h"

#include <gtest/gtest.h>

#include "common/encoding.h"

namespace orvane::crypto {
namespace {

std::string unhex(std::string_view text) { return encoding::hexDecode(text).value(); }

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string data, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(sha256Hex(c.data), c.digest);
    EXPECT_EQ(sha256(c.data), unhex(c.digest));
  }
}

TEST(Sha256, StreamingMatchesOneShotAndStartsOver) {
  Sha256 hash;
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1000; ++i) hash.update(chunk);
  EXPECT_EQ(hash.finishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  hash.update("ab");
  hash.update("c");
  EXPECT_EQ(hash.finish(), sha256("abc"));
}

// NIST GCM test cases 13 and 14 (AES-256, zero key and nonce).
TEST(AesGcm, KnownVectors) {
  const std::string key(32, '\0');
  const std::string nonce(12, '\0');
  EXPECT_EQ(encoding::hexEncode(aesGcmSeal(key, nonce, "", "").value()), "530f8afbc74536b9a963b4f1c4cb738b");
  EXPECT_EQ(encoding::hexEncode(aesGcmSeal(key, nonce, std::string(16, '\0'), "").value()),
            "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
}

TEST(AesGcm, RoundTripAndEveryTamperingFails) {
  const std::string key = randomBytes(32).value();
  const std::string nonce = randomBytes(12).value();
  const std::string plaintext = "route credential \x00 with binary";
  const std::string aad = "route-1";
  const std::string sealed = aesGcmSeal(key, nonce, plaintext, aad).value();
  ASSERT_EQ(sealed.size(), plaintext.size() + kGcmTagSize);
  EXPECT_EQ(aesGcmOpen(key, nonce, sealed, aad).value(), plaintext);

  auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  std::string otherKey = flip(key, 0);
  struct Case {
    const char* name;
    std::string key, nonce, sealed, aad;
  };
  const Case cases[] = {
      {"ciphertext", key, nonce, flip(sealed, 0), aad},
      {"tag", key, nonce, flip(sealed, sealed.size() - 1), aad},
      {"additional data", key, nonce, sealed, "route-2"},
      {"missing additional data", key, nonce, sealed, ""},
      {"key", otherKey, nonce, sealed, aad},
      {"nonce", key, flip(nonce, 11), sealed, aad},
      {"truncated", key, nonce, sealed.substr(0, sealed.size() - 1), aad},
      {"shorter than a tag", key, nonce, sealed.substr(0, 15), aad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = aesGcmOpen(c.key, c.nonce, c.sealed, c.aad);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "cipher: message authentication failed");
  }
}

TEST(AesGcm, RejectsWrongKeyAndNonceSizes) {
  const std::string nonce(12, 'n');
  EXPECT_EQ(aesGcmSeal(std::string(16, 'k'), nonce, "x", "").error().message(), "crypto/aes: invalid key size 16");
  EXPECT_FALSE(aesGcmOpen(std::string(31, 'k'), nonce, std::string(20, 'x'), "").has_value());
  EXPECT_FALSE(aesGcmSeal(std::string(32, 'k'), std::string(16, 'n'), "x", "").has_value());
  EXPECT_FALSE(aesGcmOpen(std::string(32, 'k'), "", std::string(20, 'x'), "").has_value());
}

TEST(Random, GivesTheRequestedCountOfUnpredictableBytes) {
  EXPECT_EQ(randomBytes(0).value(), "");
  const std::string a = randomBytes(32).value();
  const std::string b = randomBytes(32).value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(constantTimeEqual("", ""));
  EXPECT_TRUE(constantTimeEqual("secret", "secret"));
  EXPECT_FALSE(constantTimeEqual("secret", "secreT"));
  EXPECT_FALSE(constantTimeEqual("secret", "secret2"));
  EXPECT_FALSE(constantTimeEqual("", "x"));
}

}  // namespace
}  // namespace orvane::crypto
