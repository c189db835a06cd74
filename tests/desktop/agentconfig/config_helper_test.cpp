// The helper-mode runs against a stand-in agent program (a bash script that
// behaves as the case says): what reaches its standard input, and how its
// output and exit become the answer.

#include "desktop/agentconfig/config_helper.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/daemonclient/client_diagnostics.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HelperModes : public ::testing::Test {
 protected:
  // A stand-in whose body is `body`; it first keeps its arguments and input.
  HelperModeWiring standIn(const std::string& body) {
    const fs::path program = dir_ / "orvane-agent";
    testing::writeFile(program, "#!/bin/bash\nprintf '%s ' \"$@\" > '" + (dir_ / "args").string() + "'\ncat > '" +
                                    (dir_ / "input").string() + "'\n" + body + "\n");
    fs::permissions(program, fs::perms::owner_all);
    return {[program] { return Result<fs::path>(program); }, &diagnostics_, 2000ms};
  }

  testing::TempDir dir_;
  ClientDiagnostics diagnostics_{{.enabled = [] { return true; },
                                  .logDirectory = [this] { return Result<fs::path>(dir_ / "logs"); },
                                  .unixMillis = {},
                                  .replaceFile = {},
                                  .showFolder = {}}};
};

TEST_F(HelperModes, ConfigHelperAnswers) {
  const json::Value request =
      configHelperRequest("codex", "codex", nullptr, "write", {.input = std::nullopt, .rawInput = ""});
  auto answer = runConfigHelper(standIn("printf '{\"path\":\"/x\",\"backup\":null}\\n'"), request);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, json::Value({{"path", "/x"}, {"backup", nullptr}}));
  EXPECT_EQ(testing::readFile(dir_ / "args"), "config --stdin ");
  EXPECT_EQ(testing::readFile(dir_ / "input"),
            R"({"adapter":null,"adapterId":"codex","agent":"codex","operation":"write","rawInput":""})");

  struct Case {
    std::string body;
    std::string_view failure;  // the whole text, or its beginning when it ends in "："
  };
  const Case cases[] = {
      {"printf '{} {}'", "配置响应无效："},
      {"printf '{}\\nmore'", "配置响应无效："},
      {"true", "配置响应无效："},
      {"echo 'unsupported config operation' >&2; exit 1", "unsupported config operation"},
      {"echo started; sleep 10", "配置组件异常：Agent probe timed out; output: started"},
  };
  for (const Case& c : cases) {
    auto failed = runConfigHelper(standIn(c.body), request);
    ASSERT_FALSE(failed) << c.body;
    if (c.failure.ends_with("：")) {
      EXPECT_TRUE(failed.error().message().starts_with(c.failure)) << c.body << ": " << failed.error().message();
      EXPECT_GT(failed.error().message().size(), c.failure.size()) << c.body;
    } else {
      EXPECT_EQ(failed.error().message(), c.failure) << c.body;
    }
  }
  EXPECT_EQ(runConfigHelper({[] { return Result<fs::path>(fail("应用运行组件不可用，请重新下载 Orvane。")); }}, request)
                .error()
                .message(),
            "应用运行组件不可用，请重新下载 Orvane。");
}

TEST_F(HelperModes, ReachabilityFailuresAndRecords) {
  struct Case {
    std::string body;
    std::string_view failure;
    std::string_view stage;
  };
  const Case cases[] = {
      {"exit 1", "网络检测失败", "probe"},
      {"echo 'invalid API check URL' >&2; exit 1", "网络检测失败：invalid API check URL", "probe"},
      {"printf '{\"status\":0} x'", "网络检测响应无效：", "response"},
      {"sleep 10", "网络检测失败：Agent probe timed out", "helper_wait"},
  };
  for (const Case& c : cases) {
    auto failed = checkApiReachability(standIn(c.body), json::Value{{"url", "http://x"}, {"b", 1}});
    ASSERT_FALSE(failed) << c.body;
    EXPECT_TRUE(failed.error().message().starts_with(c.failure)) << c.body << ": " << failed.error().message();
    EXPECT_EQ(testing::readFile(dir_ / "input"), R"({"b":1,"url":"http://x"})");
    const auto records = testing::readFile(dir_ / "logs" / kDiagnosticsLogFile);
    EXPECT_NE(records.rfind("\"errorStage\":\"" + std::string(c.stage) + "\""), std::string::npos) << records;
  }
  auto answer = checkApiReachability(standIn("printf ' {\"status\":401}\\r\\n\\t'"), json::Value::object());
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, json::Value({{"status", 401}}));
}

}  // namespace
}  // namespace orvane::desktop
