#include "common/encoding.h"

#include <gtest/gtest.h>

namespace orvane::encoding {
namespace {

TEST(Base64, EncodesAllFourForms) {
  struct Case {
    std::string data, std, rawStd, url, rawUrl;
  };
  const Case cases[] = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "+/+/", "-_-_", "-_-_"},
      {"\xfb\xff", "+/8=", "+/8", "-_8=", "-_8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.std);
    EXPECT_EQ(base64StdEncode(c.data), c.std);
    EXPECT_EQ(base64RawStdEncode(c.data), c.rawStd);
    EXPECT_EQ(base64UrlEncode(c.data), c.url);
    EXPECT_EQ(base64RawUrlEncode(c.data), c.rawUrl);
    EXPECT_EQ(base64StdDecode(c.std).value(), c.data);
    EXPECT_EQ(base64RawStdDecode(c.rawStd).value(), c.data);
    EXPECT_EQ(base64UrlDecode(c.url).value(), c.data);
    EXPECT_EQ(base64RawUrlDecode(c.rawUrl).value(), c.data);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);
  for (std::size_t len = 0; len <= data.size(); len += 37) {
    const std::string part = data.substr(0, len);
    EXPECT_EQ(base64StdDecode(base64StdEncode(part)).value(), part);
    EXPECT_EQ(base64RawUrlDecode(base64RawUrlEncode(part)).value(), part);
  }
}

// Offsets as Go's encoding/base64 reports them.
TEST(Base64, PaddedDecodeErrorsNameTheOffendingByte) {
  struct Case {
    std::string input;
    int offset;  // -1: valid
  };
  const Case cases[] = {
      {"", -1},     {"\n", -1},   {"AAA=\n", -1}, {"AAAA\n", -1},   {"!!!!", 0},     {"====", 0},
      {"x===", 1},  {"=AAA", 0},  {"A=AA", 1},    {"AA=A", 2},      {"AA==A", 4},    {"AAA=AAAA", 4},
      {"AAAAA", 4}, {"AAAAAA", 4}, {"A=", 1},     {"A==", 1},       {"AA=", 3},      {"AA==", -1},
      {"AAA=", -1}, {"AAAA", -1}, {"AAAAAA=", 7}, {"YWJjZA=====", 8}, {"A!\n", 1},   {"A=\n", 1},
      {"Zm9v\r\nYmFy", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto decoded = base64StdDecode(c.input);
    if (c.offset < 0) {
      EXPECT_TRUE(decoded.has_value());
      continue;
    }
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), "illegal base64 data at input byte " + std::to_string(c.offset));
  }
  EXPECT_EQ(base64StdDecode("Zm9v\r\nYmFy").value(), "foobar");
}

TEST(Base64, AlphabetsAndPaddingAreNotMixed) {
  struct Case {
    const char* name;
    Result<std::string> decoded;
    std::string error;
  };
  const Case cases[] = {
      {"raw rejects padding", base64RawStdDecode("Zm9vYg=="), "illegal base64 data at input byte 6"},
      {"raw single char", base64RawUrlDecode("Z"), "illegal base64 data at input byte 0"},
      {"padded needs padding", base64UrlDecode("Zg"), "illegal base64 data at input byte 0"},
      {"std rejects url chars", base64StdDecode("-_8="), "illegal base64 data at input byte 0"},
      {"url rejects std chars", base64RawUrlDecode("ab+/"), "illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.decoded.has_value());
    EXPECT_EQ(c.decoded.error().message(), c.error);
  }
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(hexEncode(std::string("\x00\x01\xab\xff", 4)), "0001abff");
  EXPECT_EQ(hexDecode("0001ABff").value(), std::string("\x00\x01\xab\xff", 4));
  EXPECT_EQ(hexDecode("").value(), "");
}

TEST(Hex, DecodeErrorsReadLikeGo) {
  struct Case {
    std::string input, error;
  };
  const Case cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A 'z'"},
      {"0g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"abg", "encoding/hex: invalid byte: U+0067 'g'"},
      {std::string("0\x01", 2), "encoding/hex: invalid byte: U+0001"},
      {"0\xe9", "encoding/hex: invalid byte: U+00E9 '\xc3\xa9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto decoded = hexDecode(c.input);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.error);
  }
}

}  // namespace
}  // namespace orvane::encoding
