// The session commands of the real window that need the window itself: the
// folder dialog of pick_working_directory, closed with Escape on the
// window's screen, and the default workspace answered to the page.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"
#include "window_daemons.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kInvoke =
    "const done = arguments[arguments.length - 1];"
    "window.__ORVANE_SHELL__.invoke(arguments[0], arguments[1])"
    ".then(v => done({value: v}), e => done({error: String(e)}));";

class SessionWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_unique<testing::WebDriver>(
        testing::WebDriver::Options{.program = ORVANE_DESKTOP_BIN, .env = dir.childEnvironment(), .screen = {1280, 720}});
    ASSERT_TRUE(driver->ready());
    auto started = driver->startSession();
    ASSERT_TRUE(started) << started.error().message();
  }
  ~SessionWindowTest() override {
    driver.reset();
    stopDaemonsOf(dir);
  }

  json invoke(const std::string& command, const json& args) {
    auto answer = driver->executeAsync(kInvoke, json::array({command, args}));
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : json();
  }

  // Presses Escape in every visible window on the desktop's screen; how
  // many there were.
  int pressEscape() {
    std::map<std::string, std::string> env = driver->environment();
    env["DISPLAY"] = driver->display();
    const auto found = testing::runProgram({"xdotool", "search", "--onlyvisible", "--name", ".*"}, "", env, 5s);
    std::istringstream windows(found.out);
    int count = 0;
    for (std::string window; std::getline(windows, window);) {
      if (window.empty()) continue;
      ++count;
      testing::runProgram({"xdotool", "key", "--window", window, "Escape"}, "", env, 5s);
    }
    return count;
  }

  testing::TempDir dir;
  std::unique_ptr<testing::WebDriver> driver;
};

TEST_F(SessionWindowTest, CancelledFolderDialogAnswersNullAndWorkspacesAreNew) {
  auto picked = std::async(std::launch::async, [&] {
    return driver->executeAsync(kInvoke, json::array({"pick_working_directory", {{"initialDirectory", dir.path().string()}}}));
  });
  const auto deadline = std::chrono::steady_clock::now() + 25s;
  int mostWindows = 0;
  while (picked.wait_for(300ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
    mostWindows = std::max(mostWindows, pressEscape());
  EXPECT_GE(mostWindows, 2) << "the dialog never showed beside the main window";
  const auto answer = picked.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, json({{"value", nullptr}}));

  const json first = invoke("default_working_directory", json::object());
  const json second = invoke("default_working_directory", json::object());
  ASSERT_TRUE(first["value"].is_string()) << first.dump();
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_directory(first["value"].get<std::string>()));
}

}  // namespace
}  // namespace orvane::desktop
