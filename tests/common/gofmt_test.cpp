#include "common/gofmt.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct QuoteCase {
  std::string in;
  std::string want;
};

TEST(Quote, MatchesStrconvQuote) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0end", 7), R"("nul\x00end")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"中文 текст ü", "\"中文 текст ü\""},
      {"emoji 😀", "\"emoji 😀\""},
      // Unicode spaces and format characters are escaped, ASCII space is not.
      {"a\u00a0b\u2028c\u200bd\ufeff", R"("a\u00a0b\u2028c\u200bd\ufeff")"},
      {"\u0085 \u00ad \u3000", R"("\u0085 \u00ad \u3000")"},
      {"private \ue000 \U000F0000", R"("private \ue000 \U000f0000")"},
      // Invalid UTF-8 shows each bad byte; a real U+FFFD stays as it is.
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"cut\xe4\xb8", R"("cut\xe4\xb8")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong '/'
      {"\ufffd", "\"\ufffd\""},
      {"\ufffe", R"("\ufffe")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

struct SprintfCase {
  std::string got;
  std::string want;
};

TEST(Gofmt, VerbsByType) {
  const std::string owned = "owned";
  const std::vector<std::string> list{"a", "b c", "\"q\""};
  const SprintfCase cases[] = {
      {sprintf("%d|%v|%d", 42, -7, std::numeric_limits<std::int64_t>::min()), "42|-7|-9223372036854775808"},
      {sprintf("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {sprintf("%d", std::size_t{3}), "3"},
      {sprintf("%x %X %x", 255, 255, -255), "ff FF -ff"},
      {sprintf("%s|%v|%q", owned, std::string_view("view"), "lit\n"), R"(owned|view|"lit\n")"},
      {sprintf("%x", "hi"), "6869"},
      {sprintf("%t %v", true, false), "true false"},
      {sprintf("%q %q", 'x', 0x4e2d), "'x' '中'"},
      {sprintf("%c", 0x4e2d), "中"},
      {sprintf("%q", list), R"(["a" "b c" "\"q\""])"},
      {sprintf("%v|%s", list, list), "[a b c \"q\"]|[a b c \"q\"]"},
      {sprintf("%q", std::vector<std::string>{}), "[]"},
      {sprintf("100%% done"), "100% done"},
      {sprintf("%v|%s|%q", Error("boom"), Error("boom"), Error("boom")), R"(boom|boom|"boom")"},
      {sprintf("%w", Error("boom")), "boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Gofmt, FloatDefaultFormIsGos) {
  struct Case {
    double in;
    std::string want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {100.0, "100"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e-7, "1e-07"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {123456789.0, "1.23456789e+08"},
      {1e21, "1e+21"},
      {-2.5e-300, "-2.5e-300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(sprintf("%v", c.in), c.want) << c.want;
  EXPECT_EQ(sprintf("%f %e", 1.5, 1234.5), "1.500000 1.234500e+03");
}

TEST(Gofmt, FlagsWidthAndPrecisionAreGos) {
  const SprintfCase cases[] = {
      {sprintf("%04o|%o|%#o|%#o", 0755, 8, 8, 0), "0755|10|010|0"},
      {sprintf("%5d|%-5d|%05d|%05d", 42, 42, 42, -42), "   42|42   |00042|-0042"},
      {sprintf("%+d|% d|%+d", 5, 5, -5), "+5| 5|-5"},
      {sprintf("%.3d|%6.3d|%06.3d|%.0d", 7, 7, 7, 0), "007|   007|   007|"},
      {sprintf("%#x|%#X|%08x|%#08x", 255, 255, 255, 255), "0xff|0XFF|000000ff|0x0000ff"},
      {sprintf("%.2f|%8.3f|%-8.1f|%08.2f|%+.1f", 3.14159, 2.5, 2.5, -1.5, 2.0), "3.14|   2.500|2.5     |-0001.50|+2.0"},
      {sprintf("%.2e|%.3g", 1234.5, 1234.5), "1.23e+03|1.23e+03"},
      {sprintf("%6s|%-6s|%.2s|%3s|%5.1s", "ab", "ab", "abc", "abcd", "xyz"), "    ab|ab    |ab|abcd|    x"},
      {sprintf("%4s|%.1s", "中文", "中文"), "  中文|中"},
      {sprintf("%8q|%-6v|%5t", "a", 12, true), "     \"a\"|12    | true"},
      {sprintf("%5d", "x"), "%!d(string=x)"},
      {sprintf("%-"), "%!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Gofmt, MistakesUseGosMarkers) {
  const SprintfCase cases[] = {
      {sprintf("%d", "x"), "%!d(string=x)"},
      {sprintf("%s", 5), "%!s(int=5)"},
      {sprintf("%d", true), "%!d(bool=true)"},
      {sprintf("%s", 1.5), "%!s(float64=1.5)"},
      {sprintf("%d", std::vector<std::string>{"a", "b"}), "[%!d(string=a) %!d(string=b)]"},
      {sprintf("%d and %s", 1), "1 and %!s(MISSING)"},
      {sprintf("%d", 1, "x", 2), "1%!(EXTRA string=x, int=2)"},
      {sprintf("no verbs", "x"), "no verbs%!(EXTRA string=x)"},
      {sprintf("trailing %"), "trailing %!(NOVERB)"},
      {sprintf("%z", 1), "%!z(int=1)"},
      {sprintf("%w", "x"), "%!w(string=x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Gofmt, ErrorfWrapsEveryPercentWError) {
  const Error plain = errorf("no cause %d", 1);
  EXPECT_EQ(plain.message(), "no cause 1");
  EXPECT_TRUE(plain.causes().empty());

  const Error one = errorf("read %q: %w", "f.txt", errEOF());
  EXPECT_EQ(one.message(), R"(read "f.txt": EOF)");
  EXPECT_TRUE(one.is(errEOF()));
  ASSERT_EQ(one.causes().size(), 1u);

  const Error two = errorf("%w; then %w", errCanceled(), one);
  EXPECT_EQ(two.message(), R"(context canceled; then read "f.txt": EOF)");
  EXPECT_TRUE(two.is(errCanceled()));
  EXPECT_TRUE(two.is(errEOF()));
  EXPECT_EQ(two.causes().size(), 2u);

  // %v prints an error without wrapping it.
  const Error unwrapped = errorf("got %v", errEOF());
  EXPECT_EQ(unwrapped.message(), "got EOF");
  EXPECT_FALSE(unwrapped.is(errEOF()));

  const Error notAnError = errorf("bad %w", "text");
  EXPECT_EQ(notAnError.message(), "bad %!w(string=text)");
  EXPECT_TRUE(notAnError.causes().empty());
}

}  // namespace
}  // namespace orvane
