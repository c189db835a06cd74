#include "session_host/options.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace orvane::session_host {
namespace {

TEST(OptionValue, ScansEveryArgumentAndTakesTheNextOneWhateverItIs) {
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {{"--program", "bash"}, "--program", "bash"},
      {{"--program"}, "--program", std::nullopt},  // last argument: absent
      {{}, "--program", std::nullopt},
      {{"--program=bash"}, "--program", std::nullopt},  // no equals form
      {{"--Program", "bash"}, "--program", std::nullopt},  // case-sensitive
      {{"--token", "a", "--token", "b"}, "--token", "a"},  // first wins
      {{"--cwd", "--token", "x"}, "--cwd", "--token"},  // values are not checked against names
      {{"--cwd", "--token", "x"}, "--token", "x"},
      {{"x", "--rows", "", "--cols"}, "--rows", ""},
  };
  for (const auto& c : cases) {
    const auto value = optionValue(c.args, c.name);
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value) << c.name;
  }
}

TEST(DimensionValue, AcceptsOnlyUnsigned16BitDecimals) {
  const struct {
    std::optional<std::string> text;
    std::uint16_t expected;
  } cases[] = {
      {std::nullopt, 120}, {"80", 80},  {"+80", 80},    {"0", 0},      {"0080", 80}, {"65535", 4464}, {"4465", 4464},
      {"65536", 120},      {"70000", 120}, {"-5", 120}, {"abc", 120},  {"", 120},    {"+", 120},
      {" 80", 120},        {"80 ", 120}, {"8x", 120},   {"++8", 120},
  };
  for (const auto& c : cases) {
    const auto text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(dimensionValue(text, 120, 4464), c.expected) << c.text.value_or("<absent>");
  }
}

std::vector<std::string> withProgram(std::vector<std::string> args) {
  args.insert(args.begin(), {"--program", "bash"});
  return args;
}

TEST(ReadOptions, ReportsTheFirstFailureInTheOrderOptionsAreRead) {
  const struct {
    std::vector<std::string> args;
    std::string message;  // the start of the error text
  } cases[] = {
      {{"--token", "t"}, "--program is required"},
      {{"--token", "t", "--args", "[1]"}, "--program is required"},
      {withProgram({"--args", "[1]"}), "invalid --args: "},  // before the missing token
      {withProgram({"--args", "{\"a\":1}", "--token", "t"}), "invalid --args: "},
      {withProgram({"--args", "[\"a\"", "--token", "t"}), "invalid --args: "},
      {withProgram({"--env", "[[\"A\"]]", "--token", "t"}), "invalid --env: "},
      {withProgram({"--env", "[[\"A\",1]]", "--token", "t"}), "invalid --env: "},
      {withProgram({"--env", "[\"A=1\"]", "--token", "t"}), "invalid --env: "},
      {withProgram({"--env", "[[\"A\",\"1\",\"2\"]]", "--token", "t"}), "invalid --env: "},
      {withProgram({"--remove-env", "[true]", "--token", "t"}), "invalid --remove-env: "},
      {withProgram({"--remove-env", "x"}), "invalid --remove-env: "},
      {withProgram({}), "--token is required"},
  };
  for (const auto& c : cases) {
    const auto options = readOptions(c.args, nullptr);
    ASSERT_FALSE(options) << c.message;
    EXPECT_TRUE(options.error().message().starts_with(c.message)) << options.error().message();
  }
}

TEST(ReadOptions, ReadsEveryOptionWithItsDefaults) {
  const auto defaults = readOptions(withProgram({"--token", "t"}), nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->program, "bash");
  EXPECT_TRUE(defaults->args.empty());
  EXPECT_TRUE(defaults->env.empty());
  EXPECT_FALSE(defaults->cwd);
  EXPECT_EQ(defaults->cols, 120);
  EXPECT_EQ(defaults->rows, 40);
  EXPECT_FALSE(defaults->logPath);

  const auto full = readOptions(
      withProgram({"--args", "[\"-c\",\"x y\"]", "--env", "[[\"A\",\"1\"],[\"A\",\"2\"]]", "--remove-env", "[\"B\"]",
                   "--cwd", "/tmp", "--token", "tok en", "--cols", "+90", "--rows", "0", "--session-id", "s",
                   "--orvane-version", "1", "--log-path", "/tmp/log"}),
      nullptr);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->args, (std::vector<std::string>{"-c", "x y"}));
  EXPECT_EQ(full->env.size(), 2u);
  EXPECT_EQ(full->removeEnv, std::vector<std::string>{"B"});
  EXPECT_EQ(full->cwd, "/tmp");
  EXPECT_EQ(full->token, "tok en");
  EXPECT_EQ(full->cols, 90);
  EXPECT_EQ(full->rows, 0);
  EXPECT_EQ(full->logPath, "/tmp/log");
}

TEST(ReadOptions, TakesTheTokenFromInputOnlyWhenTheOptionIsAbsent) {
  int asked = 0;
  const InputLines source = [&asked]() -> std::optional<std::string> {
    ++asked;
    return asked == 1 ? std::optional<std::string>("from-input") : std::nullopt;
  };
  EXPECT_EQ(readOptions(withProgram({"--token", "option"}), source)->token, "option");
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(readOptions(withProgram({}), source)->token, "from-input");
  const auto none = readOptions(withProgram({}), [] { return std::optional<std::string>(); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "--token is required");
}

TEST(ReadOptions, TakesTheEnvironmentFromTheLineAfterTheToken) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    std::optional<Pairs> env;  // nullopt: the start fails with "invalid --env: "
  } cases[] = {
      {{}, {"t", R"([["SECRET","v1"],["B","2"]])"}, Pairs{{"SECRET", "v1"}, {"B", "2"}}},
      {{}, {"t"}, Pairs{}},
      {{}, {"t", ""}, Pairs{}},
      {{"--env", R"([["A","opt"]])"}, {"t", R"([["SECRET","v1"]])"}, Pairs{{"A", "opt"}}},
      {{"--token", "t"}, {R"([["SECRET","v1"]])"}, Pairs{}},
      {{}, {"t", R"({"SECRET":"v1"})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t next = 0;
    const auto options = readOptions(withProgram(c.args), [&]() -> std::optional<std::string> {
      return next < c.lines.size() ? std::optional(c.lines[next++]) : std::nullopt;
    });
    if (!c.env) {
      ASSERT_FALSE(options);
      EXPECT_TRUE(options.error().message().starts_with("invalid --env: ")) << options.error().message();
      continue;
    }
    ASSERT_TRUE(options) << options.error().message();
    EXPECT_EQ(options->env, *c.env) << c.lines.back();
  }
}

std::optional<std::string> lookup(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& entry : env)
    if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
  return std::nullopt;
}

TEST(ProgramEnvironment, SetsThenRemovesThenMarksTheTerminalProgram) {
  std::vector<std::string> base = {"PATH=/bin", "HOME=/h", "COLORTERM=truecolor", "NO_COLOR=1", "KEEP=k",
                                   "TERM_PROGRAM=vscode", "broken", "=x"};
  for (const auto name : kRemovedVariables) base.push_back(std::string(name) + "=set");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"A", "1"}, {"A", "2"}, {"COLORTERM", "24bit"}, {"TERM_PROGRAM", "mine"}, {"GONE", "x"}, {"HOME", "/other"}};
  const std::vector<std::string> removed = {"GONE", "KEEP2"};
  const auto result = buildProgramEnvironment(base, env, removed);

  const struct {
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {"PATH", "/bin"},      {"HOME", "/other"}, {"A", "2"},           {"KEEP", "k"},
      {"COLORTERM", std::nullopt}, {"NO_COLOR", std::nullopt}, {"GONE", std::nullopt},
      {"TERM_PROGRAM", "Windows_Terminal"}, {"__CFBundleIdentifier", std::nullopt},
      {"LC_TERMINAL", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(result, c.name), c.value) << c.name;
  for (const auto name : kRemovedVariables) {
    if (name == "TERM_PROGRAM") continue;
    EXPECT_FALSE(lookup(result, std::string(name))) << name;
  }
  EXPECT_EQ(std::ranges::count_if(result, [](const std::string& e) { return e.starts_with("A="); }), 1);
  EXPECT_FALSE(std::ranges::any_of(result, [](const std::string& e) { return e == "broken" || e == "=x"; }));
}

TEST(ReadNextLine, TakesOneLineWithinItsCapAndDeadline) {
  const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(5); };
  const struct {
    std::string input;
    bool close;
    std::optional<std::string> line;
  } cases[] = {
      {"token\nrest", true, "token"},
      {"token\r\n", true, "token"},
      {"partial", true, "partial"},
      {"\n", true, ""},
      {"", true, std::nullopt},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(::write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    ::close(fds[1]);
    EXPECT_EQ(readNextLine(fds[0], 8192, soon()), c.line) << c.input;
    // Nothing past the line was taken.
    if (c.input == "token\nrest") {
      EXPECT_EQ(readNextLine(fds[0], 8192, soon()), "rest");
    }
    ::close(fds[0]);
  }
}

TEST(ReadNextLine, GivesUpAtTheDeadlineOrTheCap) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readNextLine(fds[0], 8192, start + std::chrono::milliseconds(100)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const std::string long_line(100, 'x');
  ASSERT_EQ(::write(fds[1], long_line.data(), long_line.size()), 100);
  EXPECT_EQ(readNextLine(fds[0], 10, std::chrono::steady_clock::now() + std::chrono::seconds(5))->size(), 10u);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvane::session_host
