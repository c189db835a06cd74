#include "agent/cli/flags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// The option set of the cases below, shaped like a mode's.
struct Options {
  FlagSet set{"task"};
  std::string& endpoint = set.stringFlag("endpoint", "", "local task IPC endpoint");
  std::string& action = set.stringFlag("action", "ping", "ping, submit, status, list, cancel, or log");
  std::uint64_t& cols = set.uintFlag("cols", 0, "terminal columns");
  std::int64_t& offset = set.intFlag("offset", 0, "line offset");
  bool& verbose = set.boolFlag("v", false, "verbose");
  std::chrono::nanoseconds& timeout = set.durationFlag("timeout", 5s, "reply `limit`");
};

TEST(FlagSetTest, ErrorsCarryGoTexts) {
  const struct {
    Args args;
    std::string message;
  } cases[] = {
      {{"-cols", "abc"}, R"(invalid value "abc" for flag -cols: parse error)"},
      {{"--cols=18446744073709551616"}, R"(invalid value "18446744073709551616" for flag -cols: value out of range)"},
      {{"-cols", "+5"}, R"(invalid value "+5" for flag -cols: parse error)"},
      {{"-cols", "1__0"}, R"(invalid value "1__0" for flag -cols: parse error)"},
      {{"-cols", "08"}, R"(invalid value "08" for flag -cols: parse error)"},
      {{"-cols", ""}, R"(invalid value "" for flag -cols: parse error)"},
      {{"-offset", "-9223372036854775809"}, R"(invalid value "-9223372036854775809" for flag -offset: value out of range)"},
      {{"-offset", "9223372036854775808"}, R"(invalid value "9223372036854775808" for flag -offset: value out of range)"},
      {{"-timeout", "5"}, R"(invalid value "5" for flag -timeout: parse error)"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-cols"}, "flag needs an argument: -cols"},
      {{"-endpoint", "e", "--action"}, "flag needs an argument: -action"},
      {{"-v=maybe"}, R"(invalid boolean value "maybe" for -v: parse error)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Options o;
    const ParseResult result = o.set.parse(c.args);
    EXPECT_EQ(result.kind, ParseResult::Kind::error) << c.args.front();
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(FlagSetTest, HelpWithOneOrTwoDashes) {
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"-help=1"}, Args{"-cols", "3", "--h"}}) {
    Options o;
    EXPECT_EQ(o.set.parse(args).kind, ParseResult::Kind::help) << args.front();
  }
}

TEST(FlagSetTest, NumbersFollowGoSyntax) {
  const struct {
    std::string text;
    std::uint64_t value;
  } cases[] = {
      {"0x10", 16}, {"0X1f", 31}, {"010", 8},   {"0o17", 15}, {"0b101", 5},
      {"1_000", 1000}, {"0", 0}, {"18446744073709551615", UINT64_MAX}, {"70000", 70000},
  };
  for (const auto& c : cases) {
    Options o;
    ASSERT_TRUE(o.set.parse(Args{"-cols", c.text}).ok()) << c.text;
    EXPECT_EQ(o.cols, c.value) << c.text;
  }
  Options o;
  ASSERT_TRUE(o.set.parse(Args{"-offset=-0x10"}).ok());
  EXPECT_EQ(o.offset, -16);
  ASSERT_TRUE(o.set.parse(Args{"-offset", "-9223372036854775808"}).ok());
  EXPECT_EQ(o.offset, INT64_MIN);
}

TEST(FlagSetTest, ValuesAndPositionalArguments) {
  Options o;
  ASSERT_TRUE(o.set.parse(Args{"--endpoint", "-pipe", "-v", "-timeout=1m30s", "-action=", "rest", "-cols", "5"}).ok());
  EXPECT_EQ(o.endpoint, "-pipe");
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.timeout, 90s);
  EXPECT_EQ(o.action, "");
  EXPECT_EQ(o.cols, 0u);
  EXPECT_EQ(o.set.args(), (Args{"rest", "-cols", "5"}));

  Options dashes;
  ASSERT_TRUE(dashes.set.parse(Args{"-v=false", "--", "-cols", "5"}).ok());
  EXPECT_FALSE(dashes.verbose);
  EXPECT_EQ(dashes.cols, 0u);
  EXPECT_EQ(dashes.set.args(), (Args{"-cols", "5"}));

  Options single;
  ASSERT_TRUE(single.set.parse(Args{"-v", "false", "-"}).ok());
  EXPECT_TRUE(single.verbose);  // a boolean takes no separate value
  EXPECT_EQ(single.set.args(), (Args{"false", "-"}));

  Options defaults;
  ASSERT_TRUE(defaults.set.parse(Args{}).ok());
  EXPECT_EQ(defaults.action, "ping");
  EXPECT_EQ(defaults.timeout, 5s);
  EXPECT_TRUE(defaults.set.args().empty());

  FlagSet repeated("download");
  auto& headers = repeated.listFlag("header", "request header (repeatable)");
  ASSERT_TRUE(repeated.parse(Args{"--header", "A: 1", "-header=B:2,3", "--header", ""}).ok());
  EXPECT_EQ(headers, (Args{"A: 1", "B:2,3", ""}));
  EXPECT_EQ(repeated.defaults(), "  -header value\n    \trequest header (repeatable)\n");
}

TEST(FlagSetTest, OptionListMatchesPrintDefaults) {
  FlagSet set("task");
  set.stringFlag("endpoint", "", "local task IPC endpoint");
  set.stringFlag("action", "ping", "ping, submit");
  set.uintFlag("cols", 80, "terminal columns");
  set.boolFlag("v", false, "verbose");
  set.boolFlag("force", true, "force it");
  set.durationFlag("timeout", 5s, "wait `limit` for the `reply`");
  set.intFlag("offset", 0, "line\nsecond");
  set.stringFlag("odd", "", "one ` back quote");
  // Parsing changes values, never the listed defaults.
  ASSERT_TRUE(set.parse(Args{"-cols", "0", "-action", "x"}).ok());
  EXPECT_EQ(set.usage(),
            "Usage of task:\n"
            "  -action string\n"
            "    \tping, submit (default \"ping\")\n"
            "  -cols uint\n"
            "    \tterminal columns (default 80)\n"
            "  -endpoint string\n"
            "    \tlocal task IPC endpoint\n"
            "  -force\n"
            "    \tforce it (default true)\n"
            "  -odd string\n"
            "    \tone ` back quote\n"
            "  -offset int\n"
            "    \tline\n"
            "    \tsecond\n"
            "  -timeout limit\n"
            "    \twait limit for the `reply` (default 5s)\n"
            "  -v\tverbose\n");
}

TEST(FlagSetDeathTest, ParseOrExitEndsTheProcess) {
  const auto bad = [] {
    Options o;
    o.set.parseOrExit(Args{"-cols", "abc"});
  };
  EXPECT_EXIT(bad(), ::testing::ExitedWithCode(2),
              "^invalid value \"abc\" for flag -cols: parse error\nUsage of task:\n  -action string\n");
  const auto help = [] {
    Options o;
    o.set.parseOrExit(Args{"--help"});
  };
  EXPECT_EXIT(help(), ::testing::ExitedWithCode(0), "^Usage of task:\n(.|\n)*  -v\tverbose\n$");
}

}  // namespace
}  // namespace orvane::cli
