// The real desktop window, driven through WebKitWebDriver on a screen of its
// own: where the window goes, what the embedded page is served with, and one
// desktop per user.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <csignal>

#include "desktop/shell/window_fitting.h"
#include "support/framebuffer_pixel.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"
#include "support/webdriver.h"
#include "support/desktop_daemons.h"

namespace orvane::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr testing::ScreenSize kScreen{1280, 720};

class DesktopWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_unique<testing::WebDriver>(testing::WebDriver::Options{
        .program = ORVANE_DESKTOP_BIN, .env = dir.childEnvironment(), .screen = kScreen});
    ASSERT_TRUE(driver->ready());
    auto started = driver->startSession();
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(pageLoaded());
  }

  // A new session can answer before the window has loaded its page (the
  // driver then sees a blank document of another origin): waits until the
  // embedded page has.
  bool pageLoaded() {
    return testing::waitUntil(
        [&] {
          auto loaded = driver->execute(
              "return document.readyState === 'complete' && location.href === 'orvane://app/index.html';");
          return loaded && *loaded == true;
        },
        30s, 100ms);
  }

  // What a page request answers, seen from the page.
  json fetchFromPage(const std::string& path) {
    auto answer = driver->executeAsync(
        "const done = arguments[arguments.length - 1];"
        "fetch(arguments[0]).then(r => r.text().then(t => done({status: r.status,"
        " type: r.headers.get('content-type'), policy: r.headers.get('content-security-policy'), body: t})),"
        " e => done({error: String(e)}));",
        json::array({path}));
    EXPECT_TRUE(answer) << answer.error().message();
    return answer ? *answer : json();
  }

  // The page asks for daemon state at start, so the desktop leaves a daemon
  // behind, as it does for the user; the test ends it once the desktop is
  // gone.
  ~DesktopWindowTest() override {
    driver.reset();
    stopDaemonsOf(dir);
  }

  testing::TempDir dir;
  std::unique_ptr<testing::WebDriver> driver;
};

// Where the desktop puts its window on kScreen. No window manager here: no
// decorations, the whole screen is work area.
testing::WindowRect fittedWindow() {
  const auto fit = fitWindow({1.0, {{0, 0}, {kScreen.width, kScreen.height}}}, {{1360, 860}, {1360, 860}, {0, 0}});
  if (!fit || !fit->innerSize || !fit->outerPosition) return {};
  return {fit->outerPosition->x, fit->outerPosition->y, static_cast<int>(fit->innerSize->width),
          static_cast<int>(fit->innerSize->height)};
}

TEST_F(DesktopWindowTest, FittedWindowServesTheEmbeddedPageUnderItsPolicy) {
  const testing::WindowRect fitted = fittedWindow();
  ASSERT_GT(fitted.width, 0);
  // The display server settles a window's geometry after it is shown.
  Result<testing::WindowRect> rect = fail("not read");
  testing::waitUntil([&] { return (rect = driver->windowRect()) && *rect == fitted; }, 10s, 50ms);
  ASSERT_TRUE(rect) << rect.error().message();
  EXPECT_EQ(*rect, fitted);

  auto url = driver->currentUrl();
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "orvane://app/index.html");

  // The policy carries the scripts' hashes, so inline scripts never run.
  auto inlineRan = driver->execute(
      "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';"
      "document.head.appendChild(s); return window.__inlineRan === true;");
  ASSERT_TRUE(inlineRan) << inlineRan.error().message();
  EXPECT_EQ(*inlineRan, false);

  const std::string index = testing::readFile(std::filesystem::path(ORVANE_FRONTEND_DIST) / "index.html");
  for (const std::string path : {"/sessions", "/assets/x.js"}) {
    const json answer = fetchFromPage(path);
    EXPECT_EQ(answer.value("status", 0), 200) << path << " " << answer.dump();
    EXPECT_EQ(answer.value("type", ""), "text/html") << path;
    EXPECT_TRUE(answer.value("policy", "").starts_with("default-src 'self'; base-uri 'self'")) << path;
    EXPECT_EQ(answer.value("body", ""), index) << path;
  }

  // Neither a dropped file's address nor another site takes the window away.
  for (const std::string target : {"file:///etc/hostname", "http://127.0.0.1:9/"}) {
    ASSERT_TRUE(driver->execute("window.location.href = arguments[0]; return true;", json::array({target})));
    std::this_thread::sleep_for(300ms);
    url = driver->currentUrl();
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(*url, "orvane://app/index.html") << target;
  }

  // The page's local storage outlives the program.
  ASSERT_TRUE(driver->execute("localStorage.setItem('orvane-test', 'kept'); return true;"));
  auto restarted = driver->restartSession();
  ASSERT_TRUE(restarted) << restarted.error().message();
  ASSERT_TRUE(pageLoaded());
  auto kept = driver->execute("return localStorage.getItem('orvane-test');");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, "kept");
}

TEST_F(DesktopWindowTest, SecondDesktopIsRefusedWhileTheFirstRuns) {
  const auto second = testing::runProgram({ORVANE_DESKTOP_BIN}, "", driver->environment(), 20s);
  EXPECT_NE(second.exitCode, 0);
  EXPECT_NE(second.err.find("Failed to setup app: Orvane Desktop 已在运行；已拒绝启动第二个实例"), std::string::npos)
      << second.err;

  // Once the first has ended, a new one starts.
  auto restarted = driver->restartSession();
  ASSERT_TRUE(restarted) << restarted.error().message();
  ASSERT_TRUE(pageLoaded());
  auto url = driver->currentUrl();
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "orvane://app/index.html");
}

// The session going away (SIGTERM, SIGHUP) ends the desktop through its own
// exit path, not by the signal's default action.
TEST(DesktopSignals, TerminationEndsTheDesktopThroughItsExit) {
  testing::TempDir dir;
  testing::VirtualDisplay display(kScreen);
  ASSERT_TRUE(display.ready());
  auto env = testing::windowEnvironment(dir.childEnvironment(), display);
  testing::BackgroundProcess::Options options;
  options.env = env;
  testing::BackgroundProcess desktop({ORVANE_DESKTOP_BIN}, options);
  ASSERT_TRUE(desktop.started());

  // The saved login-start choice is the last thing its setup stores before
  // the end-of-session guard goes on.
  const std::filesystem::path saved = std::filesystem::path(env["LOCALAPPDATA"]) / "Orvane" / "registry" / "Settings.json";
  for (int attempt = 0; attempt < 200 && !std::filesystem::exists(saved); ++attempt) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(saved));
  std::this_thread::sleep_for(300ms);

  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait(10s), 0);
  stopDaemonsOf(dir);
}

// Until the page draws, the window shows the dark page's own background, not
// the toolkit's light grey: that was a white flash before the page at every
// start. The point watched is an empty stretch of the page's sidebar.
TEST(DesktopFirstPaint, NoLightFrameBeforeTheDarkPage) {
  testing::TempDir dir;
  const std::filesystem::path framebuffers = dir.path() / "fb";
  std::filesystem::create_directories(framebuffers);
  testing::VirtualDisplay display(kScreen, framebuffers);
  ASSERT_TRUE(display.ready());
  const testing::WindowRect window = fittedWindow();
  ASSERT_GT(window.width, 0);
  testing::FramebufferPixel pixel(framebuffers / "Xvfb_screen0", window.x + 100, window.y + window.height * 3 / 5);
  ASSERT_TRUE(pixel.ok());
  const std::uint32_t screen = pixel.read();

  testing::BackgroundProcess::Options options;
  options.env = testing::windowEnvironment(dir.childEnvironment(), display);
  testing::BackgroundProcess desktop({ORVANE_DESKTOP_BIN}, options);
  ASSERT_TRUE(desktop.started());
  const auto light = [](std::uint32_t rgb) {
    return (rgb >> 16 & 0xff) > 0xc0 && (rgb >> 8 & 0xff) > 0xc0 && (rgb & 0xff) > 0xc0;
  };
  std::vector<std::uint32_t> shown;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The page is drawn once the point has held one colour other than the
  // empty screen's for a second.
  auto settled = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    const std::uint32_t now = pixel.read();
    if (shown.empty() ? now != screen : now != shown.back()) {
      shown.push_back(now);
      settled = std::chrono::steady_clock::now();
    } else if (!shown.empty() && std::chrono::steady_clock::now() - settled > 1s && shown.back() != screen) {
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  desktop.signal(SIGTERM);
  EXPECT_EQ(desktop.wait(10s), 0);
  stopDaemonsOf(dir);

  ASSERT_FALSE(shown.empty()) << "the window never showed";
  for (const std::uint32_t rgb : shown) EXPECT_FALSE(light(rgb)) << std::hex << rgb;
}

}  // namespace
}  // namespace orvane::desktop
