#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/shell/desktop_shell.h"
#include "desktop/shell/single_instance.h"
#include "desktop/shell/startup.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// A window that writes down what the start-up asks of it.
class RecordingWindow : public ShellWindow {
 public:
  explicit RecordingWindow(std::vector<std::string>& log) : log_(log) {}
  std::optional<std::string> guardFailure;

  Status installSessionEndGuard() override {
    log_.push_back("guard");
    if (guardFailure) return fail(*guardFailure);
    return {};
  }
  Status show() override {
    log_.push_back("show");
    return fail("no screen");
  }
  Status focus() override {
    log_.push_back("focus");
    return {};
  }
  WindowControl& control() override { std::abort(); }
  std::optional<MonitorGeometry> currentMonitor() override { return MonitorGeometry{1.0, {{0, 0}, {1920, 1040}}}; }
  std::optional<MonitorGeometry> primaryMonitor() override { return std::nullopt; }
  std::optional<WindowGeometry> geometry() override { return WindowGeometry{{1360, 860}, {1360, 860}, {0, 0}}; }
  void setMinSize(LogicalSize) override { log_.push_back("min"); }
  void setMaxSize(PhysicalSize) override { log_.push_back("max"); }
  void setInnerSize(PhysicalSize) override { log_.push_back("size"); }
  void setOuterPosition(PhysicalPosition) override { log_.push_back("move"); }

 private:
  std::vector<std::string>& log_;
};

class FakeApp : public AppHandle {
 public:
  ManagedState managed;
  std::unique_ptr<RecordingWindow> main;
  ManagedState& state() override { return managed; }
  ShellWindow* window(std::string_view label) override { return label == "main" ? main.get() : nullptr; }
  void requestExit() override {}
};

class SetupHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, value] : dir.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
    app.main = std::make_unique<RecordingWindow>(log);
  }

  testing::TempDir dir;
  std::vector<std::string> log;
  FakeApp app;
};

TEST_F(SetupHookTest, TakesTheInstanceSyncsLoginStartGuardsFitsAndShows) {
  ASSERT_TRUE(setupHook(app));
  EXPECT_NE(app.managed.tryGet<SingleInstanceLock>(), nullptr);
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "orvane-agent.desktop"));
  // A failed show is ignored: focus still follows.
  EXPECT_EQ(log, (std::vector<std::string>{"guard", "min", "max", "size", "move", "show", "focus"}));
}

TEST_F(SetupHookTest, LoginStartFailureOnlyWarns) {
  fs::create_directories(std::getenv("XDG_CONFIG_HOME"));
  testing::writeFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart", "");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setupHook(app));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Could not synchronize Orvane login startup: 无法更新登录启动项：")) << err;
  EXPECT_EQ(log.back(), "focus");
}

TEST_F(SetupHookTest, GuardFailureEndsTheStartWithoutShowing) {
  app.main->guardFailure = "no native window";
  auto done = setupHook(app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "no native window");
  EXPECT_EQ(log, std::vector<std::string>{"guard"});
}

TEST_F(SetupHookTest, WithoutAMainWindowOnlyTheInstanceAndLoginStart) {
  app.main.reset();
  ASSERT_TRUE(setupHook(app));
  EXPECT_NE(app.managed.tryGet<SingleInstanceLock>(), nullptr);
}

TEST_F(SetupHookTest, SecondInstanceStopsBeforeTheWindow) {
  auto other = ensureSingleInstance();
  ASSERT_TRUE(other);
  auto done = setupHook(app);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), kSecondInstance);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace orvane::desktop
