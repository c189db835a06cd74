// Starting a downloaded installer through the dispatcher: the path checks in
// their order, the publisher's signature over exactly the file that runs,
// and a started installer that runs on its own while the desktop exits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/commands/dispatcher_harness.h"
#include "desktop/update/update_commands.h"
#include "support/temp_dir.h"
#include "support/test_publisher.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

class UpdateInstallTest : public DispatcherHarness {
 protected:
  UpdateInstallTest() {
    fs::create_directories(updates);
    registerUpdateCommands(registry, {.dataDirectory = [this] { return Result<fs::path>(dir / "Orvane"); },
                                      .publisherKey = [this] { return publisher.publicKeyText(); },
                                      .requestExit = [this](CommandContext&) { ++exits; }});
  }

  // A bash installer that records its argument count, pid and session.
  std::string recorderScript() const {
    return "#!/bin/bash\nsleep 0.2\nread -r -a stat < /proc/$$/stat\necho \"$# $$ ${stat[5]}\" > '" +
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
  testing::Publisher publisher;
  int exits = 0;
  std::size_t callCount = 0;
};

TEST_F(UpdateInstallTest, OnlyADownloadedInstallerPassesThePathChecks) {
  const std::string script = recorderScript();
  const std::string signature = publisher.sign(script);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(updates / "Orvane-folder.exe");
  write(updates / "orvane-1.2.3-1-0.exe", script, signature);
  write(updates / "Orvane-1.2.3-1-0.part", script, signature);
  write(updates / "Orvane.exe", script, signature);
  write(dir / "elsewhere" / "Orvane-1.2.3-1-0.exe", script, signature);
  fs::create_symlink(dir / "elsewhere" / "Orvane-1.2.3-1-0.exe", updates / "Orvane-link.exe");

  const std::pair<fs::path, std::string> cases[] = {
      {updates / "orvane-1.2.3-1-0.exe", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-1.2.3-1-0.part", "不支持的安装包类型"},
      {updates / "Orvane.exe", "只能运行 Orvane 已下载的更新安装包"},
      {dir / "elsewhere" / "Orvane-1.2.3-1-0.exe", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-link.exe", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-folder.exe", "只能运行 Orvane 已下载的更新安装包"},
      {updates / "Orvane-1.2.3-1-9.exe", "安装包不存在，请重新下载"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(install(path), text) << path;
  fs::remove_all(updates);
  EXPECT_EQ(install(dir / "Orvane-1.2.3-1-0.exe"), "更新目录不存在");
  EXPECT_FALSE(fs::exists(ran()));
  EXPECT_EQ(exits, 0);
}

TEST_F(UpdateInstallTest, AnInstallerWithoutTheSignatureOfItsPublisherNeverRuns) {
  const std::string script = recorderScript();
  const testing::Publisher stranger;
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"unsigned", std::nullopt},
      {"signed by another key", stranger.sign(script)},
      {"tampered after signing", publisher.sign(script + "# more\n")},
      {"signature that is no signature", "not a signature"},
  };
  for (const auto& [name, signature] : cases) {
    const fs::path installer = write(updates / "Orvane-1.2.3-1-0.exe", script, signature);
    if (!signature) fs::remove(installer.string() + ".sig");
    EXPECT_EQ(install(installer), "安装包签名无效，已拒绝运行") << name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(fs::exists(ran()));
  EXPECT_EQ(exits, 0);
}

TEST_F(UpdateInstallTest, ASignedInstallerRunsOnItsOwnAndTheDesktopExits) {
  const std::string script = recorderScript();
  fs::create_symlink(updates, dir / "updates-link");
  write(updates / "Orvane-1.2.3-1-0.exe", script, publisher.signRaw(script));
  // Reached through a link to the folder and a parent step: its resolved
  // form is in the updates folder.
  EXPECT_EQ(install(dir / "updates-link" / ".." / "updates" / "Orvane-1.2.3-1-0.exe"), "null");
  EXPECT_EQ(exits, 1);
  std::istringstream line(ranLine());
  int arguments = -1;
  long pid = 0;
  long session = 0;
  line >> arguments >> pid >> session;
  EXPECT_EQ(arguments, 0);
  EXPECT_EQ(session, pid) << "the installer leads a session of its own";
}

}  // namespace
}  // namespace orvane::desktop
