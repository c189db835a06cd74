#include "agent/scriptparams/scriptparams.h"

#include <gtest/gtest.h>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::scriptparams {
namespace {

Value path(std::string v) { return Value{std::string(kPath), std::move(v), {}}; }
Value text(std::string v) { return Value{std::string(kString), std::move(v), {}}; }
Value argv(std::vector<std::string> v) { return Value{std::string(kArgv), "", std::move(v)}; }

const std::map<std::string, Value> kSessionValues = {
    {"ORVANE_WORK_DIR", path("/home/me/it's here")},
    {"ORVANE_NATIVE_SESSION_ID", text("abc-123")},
    {"ORVANE_PERMISSION_ARGS", argv({"a", "two words", ""})},
};

struct RenderCase {
  std::string name;
  std::string script;
  std::string interpreter;
  std::string operation;
  std::map<std::string, Value> values;
  std::string want;     // the rendered script, when `wantError` is empty
  std::string wantError;
};
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class RenderTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderTest, RendersOrRefusesAsTheTableSays) {
  const auto& tc = GetParam();
  auto rendered = render(tc.script, tc.interpreter, tc.operation, tc.values);
  if (tc.wantError.empty()) {
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    EXPECT_EQ(*rendered, tc.want);
  } else {
    ASSERT_FALSE(rendered.has_value()) << *rendered;
    EXPECT_EQ(rendered.error().message(), tc.wantError);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderTest,
    ::testing::Values(
        RenderCase{"no placeholders, shell", "echo 'hi' { x }\n", "shell", "install", {}, "echo 'hi' { x }\n", ""},
        RenderCase{"no placeholders, powershell", "Write-Host hi", "powershell", "install", {}, "Write-Host hi", ""},
        RenderCase{"powershell doubles the quote", "cd {{ORVANE_WORK_DIR}}", "powershell", "startSession",
                   kSessionValues, "cd '/home/me/it''s here'", ""},
        RenderCase{"powershell doubles typographic quotes", "cd {{ORVANE_WORK_DIR}}", "powershell",
                   "startSession", {{"ORVANE_WORK_DIR", path("a\xE2\x80\x99; b\xE2\x80\x98")}},
                   "cd 'a\xE2\x80\x99\xE2\x80\x99; b\xE2\x80\x98\xE2\x80\x98'", ""},
        RenderCase{"shell closes, escapes and reopens the quote", "cd {{ORVANE_WORK_DIR}}", "shell", "startSession",
                   kSessionValues, R"(cd '/home/me/it'"'"'s here')", ""},
        RenderCase{"argv elements each quoted", "agent {{ORVANE_PERMISSION_ARGS}}\n", "shell", "resumeSession",
                   kSessionValues, "agent 'a' 'two words' ''\n", ""},
        RenderCase{"argv without elements renders as nothing", "agent {{ORVANE_PERMISSION_ARGS}}", "shell",
                   "startSession", {{"ORVANE_PERMISSION_ARGS", argv({})}}, "agent ", ""},
        RenderCase{"operation written with a dash", "cd {{ORVANE_WORK_DIR}}", "shell", " start-session",
                   kSessionValues, R"(cd '/home/me/it'"'"'s here')", ""},
        RenderCase{"parentheses and semicolons delimit arguments", "(x {{ORVANE_NATIVE_SESSION_ID}});", "shell",
                   "resume_session", kSessionValues, "(x 'abc-123');", ""},
        RenderCase{"placeholder at the very start and end", "{{ORVANE_RUNTIME_PORT}}", "shell", "launchApp",
                   {{"ORVANE_RUNTIME_PORT", text("4100")}}, "'4100'", ""},
        RenderCase{"out of scope", "cd {{ORVANE_WORK_DIR}}", "shell", "launchApp", kSessionValues, "",
                   R"(script parameter "ORVANE_WORK_DIR" is not valid for operation "launchApp")"},
        RenderCase{"inside a word", "cd {{ORVANE_WORK_DIR}}/sub", "shell", "startSession", kSessionValues, "",
                   R"(script parameter "ORVANE_WORK_DIR" must occupy a complete argument position)"},
        RenderCase{"glued to a letter", "x{{ORVANE_WORK_DIR}}", "shell", "startSession", kSessionValues, "",
                   R"(script parameter "ORVANE_WORK_DIR" must occupy a complete argument position)"},
        RenderCase{"undefined parameter", "echo {{ORVANE_OTHER}}", "shell", "startSession", kSessionValues, "",
                   R"(script uses undefined project parameter "ORVANE_OTHER")"},
        RenderCase{"lower-case name is no placeholder", "echo {{orvane_work_dir}}", "shell", "startSession",
                   kSessionValues, "", "script contains a malformed or unresolved project parameter"},
        RenderCase{"value not supplied", "echo {{ORVANE_NATIVE_SESSION_ID}}", "shell", "resumeSession", {}, "",
                   R"(script parameter "ORVANE_NATIVE_SESSION_ID" is unavailable for this operation)"},
        RenderCase{"value of another kind", "cd {{ORVANE_WORK_DIR}}", "shell", "startSession",
                   {{"ORVANE_WORK_DIR", text("/tmp")}}, "",
                   R"(script parameter "ORVANE_WORK_DIR" has type "string", want "path")"},
        RenderCase{"empty scalar", "cd {{ORVANE_WORK_DIR}}", "shell", "startSession", {{"ORVANE_WORK_DIR", path("")}},
                   "", R"(script parameter "ORVANE_WORK_DIR" is empty)"},
        RenderCase{"a NUL byte cannot pass through a script", "cd {{ORVANE_WORK_DIR}}", "shell", "startSession",
                   {{"ORVANE_WORK_DIR", path(std::string("a\0b", 3))}}, "",
                   R"(script parameter "ORVANE_WORK_DIR" contains a NUL byte)"},
        RenderCase{"value holding closing braces", "cd {{ORVANE_WORK_DIR}}", "shell", "startSession",
                   {{"ORVANE_WORK_DIR", path("/a}}b")}}, "",
                   "script contains a malformed or unresolved project parameter"},
        RenderCase{"the first failing placeholder decides", "{{ORVANE_OTHER}} {{ORVANE_WORK_DIR}}x", "shell",
                   "startSession", kSessionValues, "", R"(script uses undefined project parameter "ORVANE_OTHER")"},
        RenderCase{"unknown interpreter", "echo", "python", "install", {}, "",
                   R"(unsupported script template interpreter "python")"},
        RenderCase{"interpreter names are exact", "echo", "Shell", "install", {}, "",
                   R"(unsupported script template interpreter "Shell")"},
        RenderCase{"node script without placeholders passes with its braces", "const a = {b: {c: 1}};", "node",
                   "install", {}, "const a = {b: {c: 1}};", ""},
        RenderCase{"node script with a placeholder is refused", "run({{ORVANE_WORK_DIR}})", "node", "startSession",
                   kSessionValues, "", R"(unsupported script template interpreter "node")"}));

// Values a working directory or a permission profile could hold; bash must
// read each back byte for byte.
const std::vector<std::string> kHostileValues = {
    "plain",
    "two  spaces\tand tab",
    "it's",
    "''",
    R"('"'"')",
    R"("double" \back\slash)",
    "$HOME $(id) `id` ${x:-y}",
    "semi; rm -rf / | cat & wait",
    "new\nline\r\n",
    "*?[a-z] ~ ~root !! #comment",
    "{single} {braces} ${PATH}",
    "-n",
    "\xE2\x80\x99 unicode \xE6\xB1\x89\xE5\xAD\x97 \xF0\x9F\x98\x80",
    "\x01\x1b[31mcontrol\x7f",
};

std::string runBash(const orvane::testing::TempDir& dir, const std::string& script) {
  const auto file = dir / "script.sh";
  orvane::testing::writeFile(file, script);
  const auto run = orvane::testing::runProgram({"/bin/bash", file.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.out;
}

TEST(RenderShellTest, BashReadsBackEveryHostileValueUnchanged) {
  const orvane::testing::TempDir dir;
  for (const auto& value : kHostileValues) {
    auto rendered = render("printf '%s\\0' {{ORVANE_WORK_DIR}}\n", "shell", "startSession",
                           {{"ORVANE_WORK_DIR", path(value)}});
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    EXPECT_EQ(runBash(dir, *rendered), value + std::string(1, '\0')) << *rendered;
  }
}

TEST(RenderShellTest, BashReadsBackArgvElementsAsSeparateArguments) {
  const orvane::testing::TempDir dir;
  std::vector<std::string> args = kHostileValues;
  args.emplace_back("");
  auto rendered = render("printf '%s\\0' {{ORVANE_PERMISSION_ARGS}}\n", "shell", "resume-session",
                         {{"ORVANE_PERMISSION_ARGS", argv(args)}});
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  std::string want;
  for (const auto& arg : args) want += arg + std::string(1, '\0');
  EXPECT_EQ(runBash(dir, *rendered), want);
}

TEST(DefinitionsTest, ListsTheFourParametersWithTheirKindsAndScopes) {
  auto defs = definitions();
  ASSERT_TRUE(defs.has_value()) << defs.error().message();
  ASSERT_EQ(defs->size(), 4u);
  EXPECT_EQ(defs->at("ORVANE_PERMISSION_ARGS").scope, (std::vector<std::string>{"startSession", "resumeSession"}));
  EXPECT_EQ(defs->at("ORVANE_RUNTIME_PORT").source, "daemon.allocatedPort");

  EXPECT_EQ(kindFor("ORVANE_WORK_DIR").value(), kPath);
  EXPECT_EQ(kindFor("ORVANE_NATIVE_SESSION_ID").value(), kString);
  EXPECT_EQ(kindFor("ORVANE_PERMISSION_ARGS").value(), kArgv);
  EXPECT_EQ(kindFor("ORVANE_NOPE").error().message(), R"(unknown project script parameter "ORVANE_NOPE")");
}

TEST(ScopeTest, AllowsNormalisedNamesAndLiteralAll) {
  EXPECT_TRUE(scopeAllows({"startSession"}, "START_SESSION"));
  EXPECT_TRUE(scopeAllows({"all"}, "anything"));
  EXPECT_FALSE(scopeAllows({"ALL"}, "anything"));
  EXPECT_FALSE(scopeAllows({}, "install"));
}

}  // namespace
}  // namespace orvane::scriptparams
