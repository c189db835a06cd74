// Argument decoding and the strict reader: what passes, and the exact text
// of what does not.

#include <gtest/gtest.h>

#include <set>

#include "desktop/commands/arguments.h"
#include "desktop/commands/command_table.h"
#include "desktop/commands/strict_json.h"

namespace orvane::desktop {
namespace {

template <typename T>
std::string decodeFailure(const char* args, std::string_view key) {
  auto decoded = decodeArgument<T>(json::Value::parse(args), "cmd", key, {});
  return decoded ? "ok" : decoded.error();
}

TEST(Arguments, StrictKindsAndTheirFailureTexts) {
  const std::string prefix = "invalid args `v` for command `cmd`: ";
  const struct {
    std::string failure;
    std::string expected;
  } cases[] = {
      {decodeFailure<bool>(R"({"v": true})", "v"), "ok"},
      {decodeFailure<bool>(R"({"v": "true"})", "v"), prefix + R"(invalid type: string "true", expected a boolean)"},
      {decodeFailure<bool>(R"({"v": 1})", "v"), prefix + "invalid type: integer `1`, expected a boolean"},
      {decodeFailure<bool>(R"({"v": null})", "v"), prefix + "invalid type: null, expected a boolean"},
      {decodeFailure<bool>(R"({})", "v"), prefix + "command cmd missing required key v"},
      {decodeFailure<bool>(R"([true])", "v"), prefix + "command cmd missing required key v"},
      {decodeFailure<std::uint64_t>(R"({"v": 18446744073709551615})", "v"), "ok"},
      {decodeFailure<std::uint64_t>(R"({"v": -1})", "v"), prefix + "invalid value: integer `-1`, expected u64"},
      {decodeFailure<std::uint64_t>(R"({"v": 5.0})", "v"), prefix + "invalid type: floating point `5.0`, expected u64"},
      {decodeFailure<std::uint64_t>(R"({"v": 1e2})", "v"), prefix + "invalid type: floating point `100.0`, expected u64"},
      {decodeFailure<std::uint64_t>(R"({"v": "5"})", "v"), prefix + R"(invalid type: string "5", expected u64)"},
      {decodeFailure<std::uint16_t>(R"({"v": 65535})", "v"), "ok"},
      {decodeFailure<std::uint16_t>(R"({"v": 65536})", "v"), prefix + "invalid value: integer `65536`, expected u16"},
      {decodeFailure<std::string>(R"({"v": ""})", "v"), "ok"},
      {decodeFailure<std::string>(R"({"v": ["a"]})", "v"), prefix + "invalid type: sequence, expected a string"},
      {decodeFailure<std::string>(R"({"v": {}})", "v"), prefix + "invalid type: map, expected a string"},
      {decodeFailure<json::Value>(R"({"v": null})", "v"), "ok"},
      {decodeFailure<json::Value>(R"({})", "v"), prefix + "command cmd missing required key v"},
      {decodeFailure<std::optional<bool>>(R"({"v": null})", "v"), "ok"},
      {decodeFailure<std::optional<bool>>(R"({})", "v"), "ok"},
      {decodeFailure<std::optional<bool>>(R"({"v": "no"})", "v"), prefix + R"(invalid type: string "no", expected a boolean)"},
      {decodeFailure<Channel>(R"({"v": 3})", "v"), prefix + "invalid type: integer `3`, expected a channel reference"},
      {decodeFailure<Channel>(R"({"v": {"__orvaneChannel": 0}})", "v"),
       prefix + "invalid type: map, expected a channel reference"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure, c.expected);
}

TEST(Arguments, OptionalAbsentAndPresentValues) {
  const auto args = json::Value::parse(R"({"cursor": null, "count": 3})");
  EXPECT_EQ(*decodeArgument<std::optional<std::uint64_t>>(args, "cmd", "cursor", {}), std::nullopt);
  EXPECT_EQ(*decodeArgument<std::optional<std::uint64_t>>(args, "cmd", "count", {}), 3u);
  EXPECT_EQ(*decodeArgument<json::Value>(json::Value::parse(R"({"v": null})"), "cmd", "v", {}), nullptr);
}

TEST(StrictJson, RefusesWhatALenientReaderLetsThrough) {
  for (const char* bad : {"\xEF\xBB\xBF{}", "{} x", "{}{}", R"({"a": 1, "a": 2})", R"({"a": {"b": 1, "b": 1}})",
                          "", "{", "[1,]", "'a'"}) {
    EXPECT_FALSE(parseStrictJson(bad)) << bad;
  }
  EXPECT_FALSE(parseStrictJson(std::string(128, '[') + std::string(128, ']')));
  EXPECT_TRUE(parseStrictJson(std::string(127, '[') + std::string(127, ']')));
  auto ordered = parseStrictJson(" {\"b\": 1, \"a\": [null, 2.5, \"x\"]}\n");
  ASSERT_TRUE(ordered) << ordered.error().message();
  EXPECT_EQ(ordered->dump(), R"({"b":1,"a":[null,2.5,"x"]})");
}

TEST(CommandTable, SixtyOneExactNames) {
  const auto table = commandTable();
  EXPECT_EQ(table.size(), 61u);
  std::set<std::string_view> names;
  for (const CommandSpec& spec : table) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    EXPECT_EQ(findCommand(spec.name), &spec);
    // Only async commands have a worker to fail or a wrapper to record.
    if (spec.kind != CommandKind::Async) {
      EXPECT_TRUE(spec.workerFailurePrefix.empty() && !spec.diagnostics) << spec.name;
    }
  }
  EXPECT_EQ(findCommand("Session_write"), nullptr);
  EXPECT_EQ(findCommand("session_writ"), nullptr);
}

}  // namespace
}  // namespace orvane::desktop
