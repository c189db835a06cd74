// The real desktop killed while an API configuration script runs: the script
// ends with it, and the next start puts every file back and leaves no
// transaction or parameters behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_daemon.h"
#include "support/webdriver.h"
#include "support/desktop_daemons.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

bool processAlive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

std::vector<fs::path> filesNamed(const fs::path& root, const std::string& name) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename() == name) found.push_back(entry.path());
  return found;
}

class ConfigScriptCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_unique<testing::WebDriver>(testing::WebDriver::Options{
        .program = ORVANE_DESKTOP_BIN, .env = dir.childEnvironment(), .screen = {1280, 720}});
    ASSERT_TRUE(driver->ready());
    ASSERT_TRUE(startDesktop());
  }

  ~ConfigScriptCrashTest() override {
    driver.reset();
    stopDaemonsOf(dir);
  }

  bool startDesktop() {
    if (auto started = driver->startSession(); !started) {
      ADD_FAILURE() << started.error().message();
      return false;
    }
    return testing::waitUntil(
        [&] {
          auto loaded = driver->execute(
              "return document.readyState === 'complete' && location.href === 'orvane://app/index.html';");
          return loaded && *loaded == true;
        },
        30s, 100ms);
  }

  testing::TempDir dir;
  std::unique_ptr<testing::WebDriver> driver;
};

TEST_F(ConfigScriptCrashTest, AKilledDesktopEndsTheScriptAndTheNextStartRestoresEverything) {
  const fs::path agent = dir / "home" / ".agent";
  const fs::path first = agent / "first.json";
  const fs::path second = agent / "second.json";
  testing::writeFile(first, "first before");
  fs::permissions(first, fs::perms(0640));
  const fs::path pids = dir / "pids";
  const std::string script =
      "echo \"$$ $(awk '{print $4}' /proc/$PPID/stat)\" > '" + pids.string() + ".tmp'\nmv '" + pids.string() +
      ".tmp' '" + pids.string() + "'\nWrite-OrvaneConfigFile '" + first.string() +
      "' 'first after'\nsleep 30\nWrite-OrvaneConfigFile '" + second.string() + "' 'second after'\n";
  // Started and not awaited: the desktop never answers.
  auto fired = driver->execute(
      "window.__ORVANE_SHELL__.invoke('execute_api_config_script', arguments[0]).catch(() => {}); return true;",
      json::array({{{"request", {{"script", script}, {"interpreter", "shell"}, {"parameters", {{"apiKey", "sk-secret"}}}}}}}));
  ASSERT_TRUE(fired) << fired.error().message();
  ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(pids) && testing::readFile(first) == "first after"; }, 20s));

  pid_t scriptPid = 0;
  pid_t desktopPid = 0;
  std::istringstream(testing::readFile(pids)) >> scriptPid >> desktopPid;
  ASSERT_GT(scriptPid, 0);
  ASSERT_GT(desktopPid, 0);
  ASSERT_EQ(filesNamed(dir.path(), "parameters.json").size(), 1u);
  ASSERT_EQ(::kill(desktopPid, SIGKILL), 0);

  EXPECT_TRUE(testing::waitUntil([&] { return !processAlive(scriptPid); }, 10s)) << "the script outlived the desktop";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(second));

  (void)driver->endSession();
  ASSERT_TRUE(startDesktop());
  EXPECT_EQ(testing::readFile(first), "first before");
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(fs::exists(second));
  const fs::path transactions = dir / "localappdata" / "Orvane" / "config-transactions";
  EXPECT_TRUE(!fs::exists(transactions) || fs::is_empty(transactions));
  EXPECT_TRUE(filesNamed(dir.path(), "parameters.json").empty());

  const std::string log = testing::readFile(dir / "localappdata" / "Orvane" / "logs" / "client-diagnostics.jsonl");
  EXPECT_NE(log.find("config-transaction-recovery"), std::string::npos) << log;
  EXPECT_NE(log.find("(rolled back, 1 file)"), std::string::npos) << log;
  EXPECT_EQ(log.find("sk-secret"), std::string::npos) << log;
}

}  // namespace
}  // namespace orvane::desktop
