#include "common/unicode.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane::unicode {
namespace {

TEST(Unicode, DecodeFollowsGoRules) {
  struct Case {
    std::string in;
    char32_t value;
    std::size_t size;
  };
  const Case cases[] = {
      {"", 0xFFFD, 0},
      {"a", 'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe4\xb8\xad", 0x4E2D, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},       // a real U+FFFD
      {"\xc0\x80", 0xFFFD, 1},           // overlong NUL
      {"\xe0\x80\xaf", 0xFFFD, 1},       // overlong '/'
      {"\xed\xa0\x80", 0xFFFD, 1},       // surrogate U+D800
      {"\xf4\x90\x80\x80", 0xFFFD, 1},   // past U+10FFFF
      {"\xe4\xb8", 0xFFFD, 1},           // cut short
      {"\x80", 0xFFFD, 1},               // stray continuation byte
  };
  for (const auto& c : cases) {
    const Rune r = decode(c.in);
    EXPECT_EQ(r.value, c.value) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
  }
}

TEST(Unicode, AppendUtf8ReplacesImpossibleRunes) {
  std::string out;
  appendUtf8(out, 0x1F600);
  appendUtf8(out, 0xD800);
  appendUtf8(out, 0x110000);
  EXPECT_EQ(out, "\xf0\x9f\x98\x80\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Unicode, CountValidateRepair) {
  EXPECT_EQ(runeCount(""), 0u);
  EXPECT_EQ(runeCount("héllo 中文"), 8u);
  // Each invalid byte counts as one rune.
  EXPECT_EQ(runeCount("a\xff\xfe" "b\xe4\xb8"), 6u);
  EXPECT_TRUE(validUtf8("héllo \xef\xbf\xbd"));
  EXPECT_FALSE(validUtf8("a\xffz"));
  EXPECT_FALSE(validUtf8("\xed\xa0\x80"));
  EXPECT_EQ(toValidUtf8("a\xff\xfez\xe4\xb8"), "a\ufffd\ufffdz\ufffd\ufffd");
  EXPECT_EQ(toValidUtf8("ok 中"), "ok 中");
  EXPECT_EQ(firstRunes("héllo 中文", 7), "héllo 中");
  EXPECT_EQ(firstRunes("ab", 5), "ab");
  EXPECT_EQ(firstRunes("a\xff\xe4\xb8\xad", 2), "a\xff");
  EXPECT_EQ(firstRunes("中文", 0), "");
}

TEST(Unicode, TrimSpaceUsesUnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r ", ""},
      {"  a b  ", "a b"},
      {"\u00a0\u3000x\u2028\u0085", "x"},
      {"\u1680\u2000\u200a\u202f\u205fy\u2029", "y"},
      // Zero-width space and BOM are not white space in Go.
      {"\u200bz\ufeff", "\u200bz\ufeff"},
      {" \xff \xff ", "\xff \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
  EXPECT_FALSE(isSpace(0x200B));
  EXPECT_FALSE(isSpace(0x180E));
}

TEST(Unicode, LowerAndFold) {
  EXPECT_EQ(toLower(U'İ'), U'i');
  EXPECT_EQ(toLower(U'Ω'), U'ω');
  EXPECT_EQ(toLower(U'Ǆ'), U'ǆ');
  EXPECT_EQ(toLower(U'ǅ'), U'ǆ');
  EXPECT_EQ(toLower(U'K'), U'k');  // Kelvin sign
  EXPECT_EQ(toLower(U'ß'), U'ß');
  EXPECT_EQ(toLower("HeLLo ÀÉÎ ĀĞŽ ΑΒΓ АБВЁ ԱԲ ＡＢＣ Ɐ \xff"),
            "hello àéî āğž αβγ абвё աբ ａｂｃ ɐ \ufffd");

  EXPECT_EQ(toLowerAscii("NPM ERR! ÀÉ \xff Zz"), "npm err! ÀÉ \xff zz");

  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"Go", "GO", true},
      {"", "", true},
      {"a", "", false},
      {"straße", "STRAẞE", true},
      {"ſ", "S", true},
      {"µ", "Μ", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"ς", "Σ", true},
      {"ПРИВЕТ", "привет", true},
      {"ԱՐԵՎ", "արեվ", true},
      {"ＡＢＣ", "ａｂｃ", true},
      {"K", "k", true},  // Kelvin sign
      {"İ", "i", false},
      {"ı", "I", false},
      {"abc", "abd", false},
      {"a\xff", "A\xfe", true},  // invalid bytes all read as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace orvane::unicode
