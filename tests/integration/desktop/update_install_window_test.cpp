// The page downloads a signed update package from a loopback HTTPS server and
// installs it in the real window: the desktop hands the package to the
// system's package tool and exits with status 0 by its ordinary path, and
// the package ends up installed. Installing needs root (CI runs as root);
// the test removes the package again.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/platform_info.h"
#include "platform/process_info.h"
#include "support/range_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_publisher.h"
#include "support/webdriver.h"
#include "support/desktop_daemons.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kProbePackage = "orvane-update-probe";

bool waitForFile(const fs::path& path) {
  for (int i = 0; i < 300 && !fs::exists(path); ++i) std::this_thread::sleep_for(100ms);
  return fs::exists(path);
}

std::string packageStatus() {
  return testing::runProgram({"dpkg-query", "-W", "-f=${Status}", std::string(kProbePackage)}).out;
}

// A package tool still running on `package` (apt-get hands over to dpkg).
bool packageToolRunning(const fs::path& package) {
  for (const auto& process : platform::listProcesses()) {
    auto argv = platform::readProcessArgv(process.pid);
    if (!argv) continue;
    for (const std::string& arg : *argv)
      if (arg == package.string() && platform::isProcessAlive(process.pid)) return true;
  }
  return false;
}

// Removes the probe package at the start (a run that died midway) and end.
struct ProbePackageRemoved {
  ProbePackageRemoved() { remove(); }
  ~ProbePackageRemoved() { remove(); }
  // apt-get waits for the package database's lock, which another test's
  // install may hold.
  static void remove() {
    (void)testing::runProgram(
        {"apt-get", "-o", "DPkg::Lock::Timeout=120", "purge", "-y", std::string(kProbePackage)}, "", {}, 150s);
  }
};

// A package with nothing but its control file, built as the release's is.
std::string buildProbePackage(const fs::path& dir) {
  const fs::path root = dir / "probe";
  fs::create_directories(root / "DEBIAN");
  std::ofstream(root / "DEBIAN" / "control") << "Package: " << kProbePackage
                                             << "\nVersion: 1.2.3\nArchitecture: all\n"
                                                "Maintainer: Orvane tests <tests@orvane.invalid>\n"
                                                "Description: update installation probe\n";
  const fs::path built = dir / "probe.deb";
  const auto run = testing::runProgram({"dpkg-deb", "--root-owner-group", "--build", root.string(), built.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return testing::readFile(built);
}

TEST(UpdateInstallWindow, ASignedPackageIsInstalledAndTheDesktopExitsWithZero) {
  if (!platform::runningAsRoot())
    GTEST_SKIP() << "installing a package needs root (the desktop would ask through pkexec); CI runs this as root";
  if (testing::runProgram({"sh", "-c", "command -v dpkg-deb && command -v apt-get"}).exitCode != 0)
    GTEST_SKIP() << "dpkg-deb and apt-get are needed to build and install the package";
  testing::TempDir dir;
  const DaemonsStoppedAtEnd daemons(dir);
  const ProbePackageRemoved removed;
  const testing::Publisher publisher;
  const std::string package = buildProbePackage(dir.path());
  ASSERT_FALSE(package.empty());
  testing::RangeServer server{testing::RangeServer::Options{.tls = true}};
  server.serve("/releases/orvane_1.2.3_amd64.deb", testing::textFile(package));
  server.serve("/releases/orvane_1.2.3_amd64.deb.sig", testing::textFile(publisher.sign(package)));

  const fs::path status = dir / "desktop-status";
  // The driver starts this wrapper, which keeps the desktop's exit status.
  const fs::path wrapper = dir / "desktop-wrapper";
  std::ofstream(wrapper) << "#!/bin/bash\n'" << ORVANE_DESKTOP_BIN << "' \"$@\"\necho $? > '" << status.string()
                         << ".tmp'\nmv '" << status.string() << ".tmp' '" << status.string() << "'\n";
  fs::permissions(wrapper, fs::perms::owner_all);

  auto env = dir.childEnvironment();
  env["ORVANE_UPDATE_PUBLISHER_KEY"] = publisher.publicKeyText();
  env["ORVANE_UPDATE_CA_FILE"] = server.caFile().string();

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

  (void)driver.execute(
      "const shell = window.__ORVANE_SHELL__;"
      "window.__downloaded = undefined;"
      "shell.invoke('desktop_download_update', {urls: [arguments[0]], targetVersion: '1.2.3',"
      " onProgress: shell.channel(() => {})})"
      ".then(v => { window.__downloaded = v; }, e => { window.__downloaded = 'failed: ' + e; });"
      "return true;",
      nlohmann::json::array({server.baseURL() + "/releases/orvane_1.2.3_amd64.deb"}));
  std::string downloaded;
  for (int i = 0; i < 600 && downloaded.empty(); ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    auto value = driver.execute("return window.__downloaded ?? null;");
    if (value && value->is_string()) downloaded = value->get<std::string>();
  }
  ASSERT_TRUE(downloaded.ends_with(".deb")) << downloaded;
  EXPECT_EQ(testing::readFile(downloaded), package);

  // The desktop may be gone before the driver hears back: the effects tell.
  (void)driver.execute(
      "window.__ORVANE_SHELL__.invoke('desktop_install_update', {path: arguments[0]})"
      ".then(v => { window.__answer = v; }, e => { window.__answer = 'failed: ' + e; });"
      "return true;",
      nlohmann::json::array({downloaded}));

  ASSERT_TRUE(waitForFile(status)) << "the desktop did not exit";
  EXPECT_EQ(testing::readFile(status), "0\n");
  bool installed = false;
  for (int i = 0; i < 1200 && !installed; ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    installed = packageStatus() == "install ok installed";
  }
  EXPECT_TRUE(installed) << "package status: " << packageStatus();
  for (int i = 0; i < 600 && packageToolRunning(downloaded); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(packageToolRunning(downloaded));
}

}  // namespace
}  // namespace orvane::desktop
