// Installing a downloaded update package through the dispatcher: the path
// checks in their order, the publisher's signature over the package, and a
// package tool (a recorder here) that runs on its own while the desktop
// exits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/commands/dispatcher_harness.h"
#include "desktop/update/update_commands.h"
#include "desktop/update/update_install.h"
#include "platform/platform_info.h"
#include "support/temp_dir.h"
#include "support/test_publisher.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

class UpdateInstallTest : public DispatcherHarness {
 protected:
  UpdateInstallTest() {
    fs::create_directories(updates);
    testing::writeFile(recorder, recorderScript());
    fs::permissions(recorder, fs::perms::owner_all);
    registerUpdateCommands(registry, {.dataDirectory = [this] { return Result<fs::path>(dir / "Orvane"); },
                                      .publisherKey = [this] { return publisher.publicKeyText(); },
                                      .requestExit = [this](CommandContext&) { ++exits; },
                                      .installCommand = [this](const fs::path& package) {
                                        return std::vector<std::string>{recorder.string(), package.string()};
                                      }});
  }

  // A bash package tool that records its argument count, pid, session and
  // the package it was given.
  std::string recorderScript() const {
    return "#!/bin/bash\nsleep 0.2\nread -r -a stat < /proc/$$/stat\necho \"$# $$ ${stat[5]} $1\" > '" +
           (dir / "ran.tmp").string() + "'\nmv '" + (dir / "ran.tmp").string() + "' '" + ran().string() + "'\n";
  }
  fs::path ran() const { return dir / "ran"; }
  fs::path write(const fs::path& path, const std::string& content, std::optional<std::string> signature) const {
    std::ofstream(path) << content;
    if (signature) std::ofstream(path.string() + ".sig") << *signature;
    return path;
  }
  std::string install(const fs::path& path) {
    const std::size_t index = callCount++;
    call("desktop_install_update", {{"path", path.string()}});
    runUntilAnswered();
    return answers[index].ok ? answers[index].json : failure(index);
  }
  std::string ranLine() const {
    for (int i = 0; i < 300 && !fs::exists(ran()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(ran());
    std::string line;
    std::getline(in, line);
    return line;
  }

  testing::TempDir dir;
  fs::path updates = dir / "Orvane" / "updates";
  fs::path recorder = dir / "package-tool";
  const std::string package = "!<arch>\ndebian-binary   a package's bytes\n";
  testing::Publisher publisher;
  int exits = 0;
  std::size_t callCount = 0;
};

TEST_F(UpdateInstallTest, OnlyADownloadedInstallerPassesThePathChecks) {
  const std::string signature = publisher.sign(package);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(updates / "Orvane-folder.deb");
  write(updates / "orvane-1.2.3-1-0.deb", package, signature);
  write(updates / "Orvane-1.2.3-1-0.part", package, signature);
  write(updates / "Orvane-1.2.3-1-0.exe", package, signature);
  write(updates / "Orvane-1.2.3-1-0.msi", package, signature);
  write(updates / "Orvane.deb", package, signature);
  write(dir / "elsewhere" / "Orvane-1.2.3-1-0.deb", package, signature);
  fs::create_symlink(dir / "elsewhere" / "Orvane-1.2.3-1-0.deb", updates / "Orvane-link.deb");

  const std::pair<fs::path, std::string> cases[] = {
      {updates / "orvane-1.2.3-1-0.deb", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-1.2.3-1-0.part", "不支持的安装包类型"},
      {updates / "Orvane-1.2.3-1-0.exe", "不支持的安装包类型"},
      {updates / "Orvane-1.2.3-1-0.msi", "不支持的安装包类型"},
      {updates / "Orvane.deb", "只能运行 Orvane 已下载的更新安装包"},
      {dir / "elsewhere" / "Orvane-1.2.3-1-0.deb", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-link.deb", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-folder.deb", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-1.2.3-1-9.deb", "安装包不存在，请重新下载"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(install(path), text) << path;
  fs::remove_all(updates);
  EXPECT_EQ(install(dir / "Orvane-1.2.3-1-0.deb"), "更新目录不存在");
  EXPECT_FALSE(fs::exists(ran()));
  EXPECT_EQ(exits, 0);
}

TEST_F(UpdateInstallTest, AnInstallerWithoutTheSignatureOfItsPublisherNeverRuns) {
  const testing::Publisher stranger;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"unsigned", std::nullopt},
      {"signed by another key", stranger.sign(package)},
      {"tampered after signing", publisher.sign(package + "more")},
      {"signature that is no signature", "not a signature"},
  };
  for (const auto& [name, signature] : cases) {
    const fs::path installer = write(updates / "Orvane-1.2.3-1-0.deb", package, signature);
    if (!signature) fs::remove(installer.string() + ".sig");
    EXPECT_EQ(install(installer), "安装包签名无效，已拒绝运行") << name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(ran()));
  EXPECT_EQ(exits, 0);
}

TEST_F(UpdateInstallTest, ASignedInstallerRunsOnItsOwnAndTheDesktopExits) {
  fs::create_symlink(updates, dir / "updates-link");
  write(updates / "Orvane-1.2.3-1-0.deb", package, publisher.signRaw(package));
  // Reached through a link to the folder and a parent step: its resolved
  // form is in the updates folder.
  EXPECT_EQ(install(dir / "updates-link" / ".." / "updates" / "Orvane-1.2.3-1-0.deb"), "null");
  EXPECT_EQ(exits, 1);
  std::istringstream line(ranLine());
  int arguments = -1;
  long pid = 0;
  long session = 0;
  std::string given;
  line >> arguments >> pid >> session >> given;
  EXPECT_EQ(arguments, 1);
  EXPECT_EQ(session, pid) << "the package tool leads a session of its own";
  EXPECT_EQ(given, (fs::canonical(updates) / "Orvane-1.2.3-1-0.deb").string()) << "the resolved path";
}

TEST(UpdatePackageCommand, TheSystemsPackageToolAuthorisedByPkexecUnlessRoot) {
  const std::vector<std::string> apt = {"/usr/bin/apt-get", "-o", "DPkg::Lock::Timeout=120", "install", "-y",
                                        "/d/updates/Orvane-1.2.3-1-0.deb"};
  std::vector<std::string> expected = apt;
  if (!platform::runningAsRoot()) expected.insert(expected.begin(), "/usr/bin/pkexec");
  EXPECT_EQ(systemPackageInstallCommand("/d/updates/Orvane-1.2.3-1-0.deb"), expected);
}

}  // namespace
}  // namespace orvane::desktop
