// The families as the program registers them: the settings commands answer,
// and the diagnostics switch they change is the one the client diagnostics
// obey.

#include "desktop/families/command_families.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "desktop/daemonclient/client_diagnostics.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

struct NoMainThread final : MainThread {
  void post(std::move_only_function<void()>) override {}
  bool isCurrent() const override { return false; }
};

TEST(CommandFamilies, TheDiagnosticsSwitchIsTheSettingsFiles) {
  testing::TempDir dir;
  ASSERT_EQ(::setenv("LOCALAPPDATA", dir.path().c_str(), 1), 0);
  CommandRegistry registry;
  registerCommandFamilies(registry);
  ManagedState state;
  NoMainThread mainThread;
  CommandContext context(state, mainThread);
  const auto setEnabled = [&](bool enabled) {
    auto bound = (*registry.decoder("set_diagnostics_enabled"))(json::Value{{"enabled", enabled}}, {});
    ASSERT_TRUE(bound);
    ASSERT_TRUE((*bound)(context));
  };
  FailureEvent event;
  event.operation = "task-list";
  event.errorClass = "command_failed";
  event.errorMessage = "失败";
  const fs::path log = dir / "Orvane" / "logs" / std::string(kDiagnosticsLogFile);

  setEnabled(false);
  clientDiagnostics().recordFailure(event);
  EXPECT_FALSE(fs::exists(log));
  setEnabled(true);
  clientDiagnostics().recordFailure(event);
  EXPECT_TRUE(fs::exists(log));
}

}  // namespace
}  // namespace orvane::desktop
