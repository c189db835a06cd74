// The VT parser: bytes in, the handler's calls out, written as text.

#include "session_host/vt_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace orvane::session_host {
namespace {

// Writes every call as one word: text runs in quotes, code points as U+,
// controls as C, escapes as E, control sequences as CSI with their
// parameters (':' before a sub-parameter, '_' for an empty one).
class Recorder final : public VtHandler {
 public:
  std::string calls;

  void printAscii(std::string_view text) override { add(fmt::format("\"{}\"", text)); }
  void printCodepoint(char32_t ch) override { add(fmt::format("U+{:04X}", static_cast<std::uint32_t>(ch))); }
  void execute(std::uint32_t control) override { add(fmt::format("C{:02X}", control)); }
  void escDispatch(char first, char second, char final) override {
    std::string word = "E";
    if (first != 0) word += first;
    if (second != 0) word += second;
    add(word + final);
  }
  void csiDispatch(const CsiParams& p, char final) override {
    std::string word = "CSI";
    if (p.marker != 0) word += p.marker;
    for (int i = 0; i < p.count; ++i) {
      if (i > 0) word += p.hasSub(i - 1) ? ':' : ';';
      word += p.values[i] == CsiParams::kDefault ? "_" : std::to_string(p.values[i]);
    }
    if (p.intermediate != 0) word += p.intermediate;
    add(word + final);
  }

 private:
  void add(const std::string& word) {
    if (!calls.empty()) calls += ' ';
    calls += word;
  }
};

struct ParserCase {
  std::string name;
  std::vector<std::string> feeds;  // fed one after another
  std::string calls;
};
void PrintTo(const ParserCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ParserCase> kCases = {
    {"ascii_run_is_one_call", {"hello world"}, "\"hello world\""},
    {"controls_split_runs", {"ab\r\ncd\x07"}, "\"ab\" C0D C0A \"cd\" C07"},
    {"del_is_ignored", {"a\x7f" "b"}, "\"a\" \"b\""},
    {"utf8_code_points", {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"}, "U+00E9 U+4E2D U+1F600"},
    {"utf8_split_across_feeds", {"\xe4", "\xb8", "\xad!"}, "U+4E2D \"!\""},
    {"invalid_lead_bytes", {"\xff\xc0\x80" "a"}, "U+FFFD U+FFFD U+FFFD \"a\""},
    {"cut_sequence_then_ascii", {"\xe4\xb8" "a"}, "U+FFFD \"a\""},
    {"cut_sequence_then_escape", {"\xe4\x1b[m"}, "U+FFFD CSIm"},
    {"overlong_and_surrogate", {"\xe0\x80\x80\xed\xa0\x80"}, "U+FFFD U+FFFD U+FFFD U+FFFD U+FFFD U+FFFD"},
    {"above_unicode", {"\xf4\x90\x80\x80"}, "U+FFFD U+FFFD U+FFFD U+FFFD"},
    {"raw_c1_byte_is_invalid", {"\x9b" "1m"}, "U+FFFD \"1m\""},
    {"encoded_c1_csi", {"\xc2\x9b" "1;2H"}, "CSI1;2H"},
    {"encoded_c1_controls", {"\xc2\x84\xc2\x85\xc2\x8d"}, "C84 C85 C8D"},
    {"csi_defaults_and_empty", {"\x1b[m\x1b[;5H\x1b[1;m"}, "CSIm CSI_;5H CSI1;_m"},
    {"csi_private_marker", {"\x1b[?1049h\x1b[>c"}, "CSI?1049h CSI>c"},
    {"csi_intermediate", {"\x1b[2 q\x1b[!p\x1b[1\"q"}, "CSI2 q CSI!p CSI1\"q"},
    {"csi_sub_parameters", {"\x1b[4:3;38:2::1:2:3m"}, "CSI4:3;38:2:_:1:2:3m"},
    {"csi_split_across_feeds", {"\x1b", "[3", "8;5", ";200m"}, "CSI38;5;200m"},
    {"csi_number_clamped", {"\x1b[99999999A"}, "CSI65535A"},
    {"csi_control_inside_acts_at_once", {"\x1b[1\r;2H"}, "C0D CSI1;2H"},
    {"csi_marker_late_is_ignored", {"\x1b[1?h" "x"}, "\"x\""},
    {"csi_two_intermediates_ignored", {"\x1b[1 !p" "x"}, "\"x\""},
    {"csi_cancelled_by_can_and_sub", {"\x1b[1\x18" "a\x1b[2\x1a" "b"}, "C18 \"a\" C1A \"b\""},
    {"csi_restarted_by_escape", {"\x1b[12\x1b[3m"}, "CSI3m"},
    {"csi_non_ascii_ignores_it", {"\x1b[1\xc3\xa9m" "x"}, "\"x\""},
    {"escape_dispatch", {"\x1b" "7\x1b(0\x1b#8\x1b=\x1b\\"}, "E7 E(0 E#8 E= E\\"},
    {"osc_ends_with_bel_or_st", {"\x1b]0;title\x07" "a\x1b]2;x\x1b\\b"}, "\"a\" E\\ \"b\""},
    {"osc_keeps_utf8_and_controls_out", {"\x1b]0;\xc3\xa9\r\x07" "z"}, "\"z\""},
    {"dcs_is_consumed", {"\x1bP1$r0m\x1b\\" "a"}, "E\\ \"a\""},
    {"sos_pm_apc_are_consumed", {"\x1bXs\x1b\\\x1b^p\x1b\\\x1b_a\x1b\\" "x"}, "E\\ E\\ E\\ \"x\""},
    {"encoded_st_ends_a_string", {"\x1b]0;t\xc2\x9c" "a"}, "\"a\""},
    {"string_split_across_feeds", {"\x1b]0;ti", "tle\x07" "ok"}, "\"ok\""},
};

class ParserCases : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ParserCases, CallTheHandler) {
  Recorder recorder;
  VtParser parser(recorder);
  for (const auto& bytes : GetParam().feeds) parser.feed(bytes);
  EXPECT_EQ(recorder.calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParserCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(Parser, KeepsTheFirst32ParametersOfALongSequence) {
  Recorder recorder;
  VtParser parser(recorder);
  std::string many = "\x1b[";
  for (int i = 1; i <= 40; ++i) many += std::to_string(i) + ";";
  parser.feed(many + "m");
  std::string expected = "CSI";
  for (int i = 1; i <= 32; ++i) expected += std::to_string(i) + (i < 32 ? ";" : "");
  EXPECT_EQ(recorder.calls, expected + "m");
}

TEST(Parser, AnySplitOfTheInputGivesTheSameCalls) {
  const std::string input =
      "ab\x1b[1;31mred\xe4\xb8\xad\x1b]0;t\x07\x1b[?25l\xc3\xa9\x1bP$q\x1b\\\x1b(0q\xc2\x9b" "2J\xff" "end";
  Recorder whole;
  VtParser(whole).feed(input);
  for (std::size_t split = 1; split < input.size(); ++split) {
    Recorder parts;
    VtParser parser(parts);
    parser.feed(input.substr(0, split));
    parser.feed(input.substr(split));
    // Text runs may be cut in two; everything else must match.
    std::string joined = parts.calls;
    for (std::size_t at; (at = joined.find("\" \"")) != std::string::npos;) joined.erase(at, 3);
    EXPECT_EQ(joined, whole.calls) << "split at " << split;
  }
}

}  // namespace
}  // namespace orvane::session_host
