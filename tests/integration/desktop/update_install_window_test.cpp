// The page starts a downloaded, signed installer in the real window: the
// installer runs on its own, without arguments, and the desktop exits with
// status 0 by its ordinary path while the installer outlives it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_publisher.h"
#include "support/webdriver.h"
#include "support/desktop_daemons.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitForFile(const fs::path& path) {
  for (int i = 0; i < 300 && !fs::exists(path); ++i) std::this_thread::sleep_for(100ms);
  return fs::exists(path);
}

TEST(UpdateInstallWindow, ASignedInstallerRunsAndTheDesktopExitsWithZero) {
  testing::TempDir dir;
  const DaemonsStoppedAtEnd daemons(dir);
  const testing::Publisher publisher;
  const fs::path status = dir / "desktop-status";
  const fs::path ran = dir / "installer-ran";
  // The driver starts this wrapper, which keeps the desktop's exit status.
  const fs::path wrapper = dir / "desktop-wrapper";
  std::ofstream(wrapper) << "#!/bin/bash\n'" << ORVANE_DESKTOP_BIN << "' \"$@\"\necho $? > '" << status.string()
                         << ".tmp'\nmv '" << status.string() << ".tmp' '" << status.string() << "'\n";
  fs::permissions(wrapper, fs::perms::owner_all);

  auto env = dir.childEnvironment();
  env["ORVANE_UPDATE_PUBLISHER_KEY"] = publisher.publicKeyText();
  const fs::path updates = fs::path(env.at("LOCALAPPDATA")) / "Orvane" / "updates";
  fs::create_directories(updates);
  // The installer waits for the desktop to have exited, then reports.
  const std::string installer = "#!/bin/bash\nfor i in $(seq 300); do [ -e '" + status.string() +
                                "' ] && break; sleep 0.1; done\necho \"$# $(cat '" + status.string() + "')\" > '" +
                                ran.string() + ".tmp'\nmv '" + ran.string() + ".tmp' '" + ran.string() + "'\n";
  const fs::path installerPath = updates / "Orvane-1.2.3-1-0.exe";
  std::ofstream(installerPath) << installer;
  std::ofstream(installerPath.string() + ".sig") << publisher.sign(installer);

  testing::WebDriver driver({.program = wrapper.string(), .env = env, .screen = {1280, 720}});
  ASSERT_TRUE(driver.ready());
  auto started = driver.startSession();
  ASSERT_TRUE(started) << started.error().message();
  bool pageReady = false;
  for (int i = 0; i < 200 && !pageReady; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    auto ready = driver.execute("return document.readyState === 'complete' && !!window.__ORVANE_SHELL__;");
    pageReady = ready && *ready == true;
  }
  ASSERT_TRUE(pageReady);
  // The desktop may be gone before the driver hears back: the effects tell.
  (void)driver.execute(
      "window.__ORVANE_SHELL__.invoke('desktop_install_update', {path: arguments[0]})"
      ".then(v => { window.__answer = v; }, e => { window.__answer = 'failed: ' + e; });"
      "return true;",
      nlohmann::json::array({installerPath.string()}));

  ASSERT_TRUE(waitForFile(status)) << "the desktop did not exit";
  EXPECT_EQ(testing::readFile(status), "0\n");
  ASSERT_TRUE(waitForFile(ran)) << "the installer did not run";
  EXPECT_EQ(testing::readFile(ran), "0 0\n");
}

}  // namespace
}  // namespace orvane::desktop
