#include "agent/agentjob/script_environment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/agentjob/script_test_support.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

using Block = std::vector<std::string>;

struct MergeCase {
  std::string name;
  Block block;
  std::string user;
  std::string system;
  Block want;
};
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class MergeSearchPathTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeSearchPathTest, MergesAsTheTableSays) {
  const auto& tc = GetParam();
  EXPECT_EQ(mergeScriptSearchPath(tc.block, tc.user, tc.system), tc.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeSearchPathTest,
    ::testing::Values(
        MergeCase{"user before system before current, first spelling kept",
                  {"A=1", "PATH=/usr/bin:/home/u/.local/bin/", "B=2"},
                  "/home/u/.local/bin",
                  "/usr/local/bin:/usr/bin/",
                  {"A=1", "PATH=/home/u/.local/bin:/usr/local/bin:/usr/bin/", "B=2"}},
        MergeCase{
            "letter case makes another folder", {"PATH=/Opt/Tool"}, "/opt/tool", "", {"PATH=/opt/tool:/Opt/Tool"}},
        MergeCase{"blank and empty elements dropped, elements trimmed",
                  {"PATH=::/bin:  :"},
                  " /sbin ",
                  "",
                  {"PATH=/sbin:/bin"}},
        MergeCase{"the root is a folder", {"PATH=/"}, "//", "", {"PATH=//"}},
        MergeCase{"no search path entry: appended", {"A=1"}, "/x", "/y", {"A=1", "PATH=/x:/y"}},
        MergeCase{"another spelling is another variable", {"Path=/w", "A=1"}, "/x", "", {"Path=/w", "A=1", "PATH=/x"}},
        MergeCase{"nothing anywhere", {"A=1"}, "", "", {"A=1", "PATH="}}));

TEST(ScriptEnvironmentTest, BuildsTheBlockFromTheHostAndTheVariables) {
  testing::TempDir dir;
  ScriptHost host = testsupport::hostIn(
      dir.path(), {"ORVANE_DOWNLOADER=/old", "ORVANE_INSTALL_PATH=/keep-me", "ORVANE_CONFIG_PATH=/cleared",
                   "http_proxy=http://old:1", "NO_PROXY=localhost", "KEEP=1"});
  host.machineSearchPath = "/usr/sbin:/usr/bin";
  const ScriptVariables variables{{"ORVANE_CONFIG_PATH", ""}, {"ORVANE_NEW", "v"}, {"ORVANE_EMPTY", ""}};

  const Block block = scriptEnvironmentWithMetadata(host, "http://127.0.0.1:9", variables);
  const Block want{"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin",
                   "HOME=" + dir.path().string(),
                   "ORVANE_DOWNLOADER=/opt/orvane/bin/orvane-agent",
                   "ORVANE_INSTALL_PATH=/keep-me",
                   "ORVANE_CONFIG_PATH=",
                   "http_proxy=http://127.0.0.1:9",
                   "NO_PROXY=localhost",
                   "KEEP=1",
                   "ORVANE_PROXY_URL=http://127.0.0.1:9",
                   "ORVANE_NEW=v",
                   "HTTP_PROXY=http://127.0.0.1:9",
                   "HTTPS_PROXY=http://127.0.0.1:9",
                   "https_proxy=http://127.0.0.1:9"};
  EXPECT_EQ(block, want);

  // A blank proxy still announces itself, empty, and leaves the proxy
  // variables as they were; an unknown executable keeps the inherited
  // downloader.
  host.executable.clear();
  const Block direct = scriptEnvironmentWithMetadata(host, " ", {});
  EXPECT_NE(std::find(direct.begin(), direct.end(), "ORVANE_PROXY_URL= "), direct.end());
  EXPECT_NE(std::find(direct.begin(), direct.end(), "ORVANE_DOWNLOADER=/old"), direct.end());
  EXPECT_NE(std::find(direct.begin(), direct.end(), "http_proxy=http://old:1"), direct.end());
  EXPECT_EQ(std::count_if(direct.begin(), direct.end(), [](const auto& e) { return e.starts_with("HTTP_PROXY="); }), 0);
}

TEST(ScriptEnvironmentTest, JobVariablesComeFromTheRequestAndTheHost) {
  testing::TempDir dir;
  const ScriptHost host = testsupport::hostIn(dir.path(), {"ORVANE_AGENT_VERSION=1.2.3", "ORVANE_NATIVE_SESSION_ID="});
  Request request;
  request.agentId = "codex";
  request.operation = "upgrade";
  request.actionOperation = "verify";
  request.removeUserData = true;
  const ScriptVariables variables = jobScriptVariables(request, host, "", "/work", "/tmp/x/result.env");
  EXPECT_EQ(variables, (ScriptVariables{{"ORVANE_ACTION_OPERATION", "verify"},
                                        {"ORVANE_AGENT_ID", "codex"},
                                        {"ORVANE_AGENT_OPERATION", "upgrade"},
                                        {"ORVANE_AGENT_VERSION", "1.2.3"},
                                        {"ORVANE_CONFIG_PATH", ""},
                                        {"ORVANE_CURRENT_VERSION", ""},
                                        {"ORVANE_INSTALL_PATH", ""},
                                        {"ORVANE_PLATFORM", "linux-x64"},
                                        {"ORVANE_PROXY_URL", ""},
                                        {"ORVANE_REMOVE_USER_DATA", "true"},
                                        {"ORVANE_RESULT_FILE", "/tmp/x/result.env"},
                                        {"ORVANE_WORK_DIR", "/work"}}));
  EXPECT_EQ(host.lookup("ORVANE_NATIVE_SESSION_ID"), "");
  EXPECT_EQ(host.lookup("ORVANE_MISSING"), std::nullopt);
}

TEST(ScriptEnvironmentTest, ExportsResultVariablesOfTheResultForm) {
  Block block{"ORVANE_RESULT_DIR=/old", "A=1"};
  const ResultVars vars{{"DIR", "/new"}, {"ORVANE_REBOOT_REQUIRED", "true"}, {"lower", "x"}, {"1ST", "y"}};
  exportResultVariables(block, &vars);
  EXPECT_EQ(block, (Block{"ORVANE_RESULT_DIR=/new", "A=1", "ORVANE_RESULT_ORVANE_REBOOT_REQUIRED=true"}));
  exportResultVariables(block, nullptr);
  EXPECT_EQ(block.size(), 3u);
}

struct PermissionCase {
  std::string name;
  std::optional<std::string> document;  // JSON text; nullopt: absent
  std::string profile;
  std::vector<std::string> want;
  std::string error;
};
void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class PermissionArgsTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionArgsTest, ResolvesAsTheTableSays) {
  const auto& tc = GetParam();
  platformclient::RawJson document;
  if (tc.document) document = json::parse(*tc.document).value();
  const auto args = runtimePermissionArgs(document, {{"ORVANE_PERMISSION_PROFILE", tc.profile}});
  if (!tc.error.empty()) {
    ASSERT_FALSE(args);
    EXPECT_EQ(args.error().message(), tc.error);
  } else {
    ASSERT_TRUE(args) << args.error().message();
    EXPECT_EQ(*args, tc.want);
  }
}

const std::string kProfiles =
    R"({"systemRequirements":{"minimumOsVersion":"5.10"},"runtime":{"mode":"x","PermissionProfiles":)"
    R"({"yolo":["--dangerously-skip-permissions",null],"plan":["--permission-mode","plan"],"bad":["a\nb"]}}})";

INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionArgsTest,
    ::testing::Values(
        PermissionCase{"absent document, default profile", std::nullopt, "default", {}, ""},
        PermissionCase{"null document, empty profile", "null", "", {}, ""},
        PermissionCase{"profile with other members around it", kProfiles, "plan", {"--permission-mode", "plan"}, ""},
        PermissionCase{
            "name trimmed, null argument empty", kProfiles, "  yolo ", {"--dangerously-skip-permissions", ""}, ""},
        PermissionCase{"names match exactly", kProfiles, "Plan", {}, "permission profile \"Plan\" is not configured"},
        PermissionCase{
            "a line feed in an argument", kProfiles, "bad", {}, "permission profile contains an invalid argument"},
        PermissionCase{
            "no profiles at all", R"({"runtime":{}})", "plan", {}, "permission profile \"plan\" is not configured"},
        PermissionCase{"undecodable document fails even for the default",
                       R"({"runtime":[]})",
                       "default",
                       {},
                       "decode runtime permissions: json: cannot unmarshal array into Go value of type "
                       "agentjob.runtimePermissionSettings"},
        PermissionCase{"an argument of the wrong type",
                       R"({"runtime":{"permissionProfiles":{"p":[1]}}})",
                       "p",
                       {},
                       "decode runtime permissions: json: cannot unmarshal number into Go value of type string"}));

}  // namespace
}  // namespace orvane::agentjob
