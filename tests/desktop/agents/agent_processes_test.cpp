// The agent layer's own children and files: profile helper runs, tool
// probes and the environment report over scripted tools, and the kept
// device identity.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "agent/agentjob/device_identity.h"
#include "desktop/agents/device_identity.h"
#include "desktop/agents/environment_report.h"
#include "desktop/agents/profile_helper.h"
#include "desktop/lifecycle/exit_flags.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeTool(const fs::path& file, const std::string& body) {
  testing::writeFile(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

platform::SpawnOptions shell(const std::string& script) { return helperCommand("/bin/sh", {"-c", script}); }

TEST(ProfileHelperRun, WritesTheWholePayloadWhileAChildFillsItsOutputFirst) {
  const testing::TempDir dir;
  const std::string payload = "{\"x\":\"" + std::string(1 << 20, 'a') + "\"}";
  const fs::path received = dir / "received";
  auto output = runProfileHelper(shell("head -c 1048576 /dev/zero; cat > '" + received.string() + "'"), payload, 20s);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exitCode, 0U);
  EXPECT_EQ(output->stdoutBytes.size(), 1U << 20);
  EXPECT_EQ(testing::readFile(received), payload + "\n");  // one line feed, then end of file
}

TEST(ProfileHelperRun, ANonZeroExitIsAnOrdinaryRun) {
  auto output = runProfileHelper(shell("cat >/dev/null; echo partial; exit 3"), "{}", 10s);
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(output->exitCode, 3U);
  EXPECT_EQ(output->stdoutBytes, "partial\n");
}

TEST(ProfileHelperRun, EndsAChildThatSleepsPastItsLimitWithItsGrandchild) {
  const testing::TempDir dir;
  const fs::path pidFile = dir / "grandchild";
  const auto started = std::chrono::steady_clock::now();
  auto output = runProfileHelper(shell("sleep 60 & echo $! > '" + pidFile.string() + "'; wait"), "{}", 1s);
  ASSERT_FALSE(output);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const std::string text = output.error().message();
  EXPECT_TRUE(text.starts_with("等待 Agent 运行组件失败：Agent probe timed out")) << text;
  EXPECT_NE(text.find("; program=/bin/sh; args=-c sleep 60 & echo"), std::string::npos) << text;
  EXPECT_NE(text.find("; cwd=<inherited>; appVersion=0.2.152; pathEntries="), std::string::npos) << text;
  const pid_t grandchild = std::stoi(testing::readFile(pidFile));
  for (int i = 0; i < 100 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(grandchild, 0), 0) << "the grandchild still runs";
}

TEST(ProfileHelperRun, AChildThatExitsBeforeReadingFailsTheSend) {
  auto output = runProfileHelper(shell("exit 0"), std::string(1 << 20, ' '), 10s);
  ASSERT_FALSE(output);
  const std::string text = output.error().message();
  EXPECT_TRUE(text.starts_with("发送 Agent 配置失败：")) << text;
  EXPECT_NE(text.find("; program=/bin/sh; args=-c exit 0; cwd=<inherited>; appVersion=0.2.152"), std::string::npos)
      << text;
}

TEST(ProfileHelperRun, StartsNothingWhileTheSessionEnds) {
  const testing::TempDir dir;
  setSessionEnding(true);
  auto output = runProfileHelper(shell("touch '" + (dir / "ran").string() + "'"), "{}", 5s);
  setSessionEnding(false);
  ASSERT_FALSE(output);
  EXPECT_TRUE(output.error().message().starts_with(
      "启动 Agent 运行组件失败：系统或 Orvane 正在退出，已停止启动后台进程; program=/bin/sh"))
      << output.error().message();
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(EnvironmentSearch, SplitsPathExactlyAndDropsEmptyEntries) {
  EnvironmentSources sources;
  sources.path = "/a::/B:/b:/a/:/a";
  sources.npmConfigPrefix = "/p";
  EXPECT_EQ(toolSearchDirs(sources), (SearchDirs{"/a", "/B", "/b", "/a/", "/p/bin"}));
  EXPECT_EQ(splitSearchPath(""), std::vector<std::string>{""});
  EXPECT_TRUE(toolSearchDirs(EnvironmentSources{.path = std::nullopt, .npmConfigPrefix = std::nullopt}).empty());

  const std::pair<std::string, std::optional<std::uint64_t>> numbers[] = {
      {"v20.11.1", 20}, {"Python 3.12.4", 3}, {"no digits", std::nullopt}, {"x99999999999999999999 1", std::nullopt},
      {"٣ 7", 7}};
  for (const auto& [text, number] : numbers) EXPECT_EQ(firstNumberInText(text), number) << text;

  EXPECT_TRUE(samePath("/a/b/", "/a//b"));
  EXPECT_FALSE(samePath("/a/B", "/a/b"));
  EXPECT_FALSE(samePath("a/b", "/a/b"));
}

TEST(EnvironmentSearch, FindsExecutablesInFolderOrder) {
  const testing::TempDir dir;
  writeTool(dir / "one" / "node", "echo v20");
  writeTool(dir / "two" / "node", "echo v21");
  writeTool(dir / "two" / "nodejs", "echo v21");
  testing::writeFile(dir / "one" / "git", "not executable");
  fs::create_directories(dir / "one" / "rg");
  const SearchDirs dirs = {(dir / "one").string(), (dir / "two").string()};
  EXPECT_EQ(findExecutableInDirs("node", dirs), (dir / "one" / "node").string());
  EXPECT_EQ(findExecutableInDirs("git", dirs), std::nullopt);
  EXPECT_EQ(findExecutableInDirs("rg", dirs), std::nullopt);
  EXPECT_EQ(listToolInstallations("node", "nodejs", dirs),
            (std::vector<std::string>{(dir / "one" / "node").string(), (dir / "two" / "node").string(),
                                      (dir / "two" / "nodejs").string()}));
}

TEST(EnvironmentProbe, VersionRules) {
  const testing::TempDir dir;
  writeTool(dir / "t" / "ok", "echo '  v18.0.0\r'; echo second");
  writeTool(dir / "t" / "fails", "echo v20; exit 1");
  writeTool(dir / "t" / "slow", "/bin/sleep 5; echo v20");
  writeTool(dir / "t" / "stderr", "echo 'Python 2.7.18' >&2");
  writeTool(dir / "t" / "nodigit", "echo uv");
  writeTool(dir / "t" / "path", "echo \"$PATH\"");
  const SearchDirs dirs = {(dir / "t").string()};
  const auto probe = [&](const char* name, std::uint64_t minimum) { return probeToolVersion(name, minimum, dirs, 500ms); };

  EXPECT_EQ(probe("ok", 18), (EnvironmentTool{true, "v18.0.0", (dir / "t" / "ok").string(), true}));
  EXPECT_EQ(probe("fails", 0), (EnvironmentTool{true, std::nullopt, (dir / "t" / "fails").string(), false}));
  EXPECT_EQ(probe("slow", 0), (EnvironmentTool{true, std::nullopt, (dir / "t" / "slow").string(), false}));
  EXPECT_EQ(probe("stderr", 3), (EnvironmentTool{true, "Python 2.7.18", (dir / "t" / "stderr").string(), false}));
  EXPECT_EQ(probe("nodigit", 0).compatible, false);
  EXPECT_EQ(probe("path", 0).version, (dir / "t").string());  // the child searches only the search folders
  EXPECT_EQ(probe("missing", 0), EnvironmentTool{});
}

TEST(EnvironmentReportBuild, GoldenReportOfScriptedTools) {
  const testing::TempDir dir;
  const fs::path a = dir / "a", b = dir / "b", c = dir / "c", prefix = dir / "npm-global";
  writeTool(a / "node", "echo v17.9.1");
  writeTool(a / "python3", "echo 'Python 2.7.18' >&2");
  writeTool(b / "npm", "if [ \"$1\" = prefix ]; then echo '" + prefix.string() + "'; else echo 10.2.0; fi");
  writeTool(c / "node", "echo v20.0.0");
  EnvironmentSources sources;
  sources.path = a.string() + ":" + b.string() + ":" + c.string() + ":" + a.string() + ":" + (dir / "gone").string();
  sources.npmConfigPrefix = std::nullopt;
  sources.diskFolder = dir.path();

  EnvironmentReport report = buildEnvironmentReport(sources);
  ASSERT_TRUE(report.diskFreeBytes);
  EXPECT_EQ(report.diskCompatible, *report.diskFreeBytes >= kDiskThresholdBytes);
  report.diskFreeBytes.reset();
  report.diskCompatible = false;
  const std::string A = a.string(), B = b.string(), C = c.string();
  EXPECT_EQ(writeEnvironmentReport(report),
            R"({"node":{"found":true,"version":"v17.9.1","path":")" + A + R"(/node","compatible":false},)"
            R"("npm":{"found":true,"version":"10.2.0","path":")" + B + R"(/npm","compatible":true},)"
            R"("python":{"found":true,"version":"Python 2.7.18","path":")" + A + R"(/python3","compatible":false},)"
            R"("uv":{"found":false,"version":null,"path":null,"compatible":false},)"
            R"("git":{"found":false,"version":null,"path":null,"compatible":false},)"
            R"("ffmpeg":{"found":false,"version":null,"path":null,"compatible":false},)"
            R"("ripgrep":{"found":false,"version":null,"path":null,"compatible":false},)"
            R"("requiredTools":[],"architecture":"x86_64","pathEntries":4,"pathUsable":true,)"
            R"("npmPrefix":")" + prefix.string() + R"(","conflicts":[)"
            R"({"code":"node_version_incompatible","severity":"error","paths":[")" + A + R"(/node"],"message":"当前 Node.js 版本可能不兼容"},)"
            R"({"code":"node_npm_path_mismatch","severity":"warning","paths":[")" + A + R"(/node",")" + B + R"(/npm"],"message":"Node.js 与 npm 来自不同目录"},)"
            R"({"code":"multiple_node_installations","severity":"warning","paths":[")" + A + R"(/node",")" + C + R"(/node"],"message":"当前环境中有多个 Node.js"},)"
            R"({"code":"python_version_incompatible","severity":"warning","paths":[")" + A + R"(/python3"],"message":"当前 Python 版本可能不兼容"},)"
            R"({"code":"npm_prefix_not_on_path","severity":"warning","paths":[")" + prefix.string() + R"("],"message":"npm 全局安装位置不在当前 PATH 中；本次任务会临时补充它"},)"
            R"({"code":"path_duplicates","severity":"warning","paths":[],"message":"PATH 中存在重复目录"}],)"
            R"("diskFreeBytes":null,"diskCompatible":false})");
}

TEST(EnvironmentReportBuild, NothingOnPathGivesTheTwoMissingConflicts) {
  EnvironmentSources sources;
  sources.path = std::nullopt;
  sources.npmConfigPrefix = std::nullopt;
  const EnvironmentReport report = buildEnvironmentReport(sources);
  EXPECT_EQ(report.pathEntries, 0U);
  EXPECT_FALSE(report.pathUsable);
  EXPECT_FALSE(report.npmPrefix);
  ASSERT_EQ(report.conflicts.size(), 2U);
  EXPECT_EQ(report.conflicts[0].code, "node_missing");
  EXPECT_EQ(report.conflicts[1].code, "npm_missing");
}

TEST(EnvironmentReportBuild, NpmPrefixOnPathAndUnavailablePrefix) {
  const testing::TempDir dir;
  const fs::path bin = dir / "n";
  writeTool(bin / "node", "echo v20.1.0");
  writeTool(bin / "npm", "if [ \"$1\" = prefix ]; then echo '" + dir.path().string() + "/p'; else echo 10; fi");
  EnvironmentSources sources;
  sources.path = bin.string();
  sources.npmConfigPrefix = (dir / "p").string();  // its bin folder is searched, so the prefix is on the path
  EXPECT_TRUE(buildEnvironmentReport(sources).conflicts.empty());

  writeTool(bin / "npm", "if [ \"$1\" = prefix ]; then exit 1; else echo 10; fi");
  const EnvironmentReport broken = buildEnvironmentReport(sources);
  ASSERT_EQ(broken.conflicts.size(), 1U);
  EXPECT_EQ(broken.conflicts[0].code, "npm_prefix_unavailable");
  EXPECT_EQ(broken.conflicts[0].paths, std::vector<std::string>{(bin / "npm").string()});
}

TEST(EnvironmentTables, RequirementsAndRelevance) {
  EnvironmentReport report;
  report.python = EnvironmentTool{true, "Python 3.12", "/usr/bin/python3", true};
  const auto python3 = requiredToolEntry(report, "python3");
  ASSERT_TRUE(python3);
  EXPECT_EQ(*python3, (RequiredEnvironmentTool{"python3", "Python", report.python}));
  EXPECT_EQ(requiredToolEntry(report, "rg")->label, "ripgrep");
  EXPECT_FALSE(requiredToolEntry(report, "Node"));

  const auto concerns = [](std::vector<std::string> ids, const char* code) {
    return conflictConcernsRequirements(ids, newEnvironmentConflict(code, {}));
  };
  EXPECT_TRUE(concerns({"npm"}, "npm_missing"));
  EXPECT_FALSE(concerns({"node"}, "npm_prefix_unavailable"));
  EXPECT_FALSE(concerns({"node", "npm", "python"}, "multiple_node_installations"));
  EXPECT_FALSE(concerns({"node", "npm", "python"}, "path_duplicates"));
  EXPECT_TRUE(concerns({"python3"}, "multiple_python_installations"));
  EXPECT_TRUE(concerns({"uv"}, "uv_missing"));

  EXPECT_TRUE(environmentCacheFresh(1'000'299'999, 1'000'000'000));
  EXPECT_FALSE(environmentCacheFresh(1'000'300'000, 1'000'000'000));
  EXPECT_TRUE(environmentCacheFresh(5, 1'000'000'000));  // written in the future
  EXPECT_TRUE(environmentCacheFresh(-1, 0));             // a clock before 1970
}

TEST(DeviceIdentity, MachineIdentifierGivesTheAgentProgramsFingerprint) {
  const testing::TempDir dir;
  testing::writeFile(dir / "machine-id", "  0123456789ABCDEFabcdef0123456789\n");
  const DeviceIdentitySources sources{{dir / "absent", dir / "machine-id"}, dir / "data"};
  auto identity = deviceIdentity(sources);
  ASSERT_TRUE(identity) << identity.error().message();
  const std::string expected = agentjob::fingerprintHashesOf("0123456789ABCDEFabcdef0123456789").at(0);
  EXPECT_EQ(identity->fingerprintHash, expected);
  EXPECT_EQ(identity->deviceId, "device-" + expected);
  EXPECT_EQ(identity->deviceId.size(), 71U);
  EXPECT_EQ(writeDeviceIdentityReply(*identity),
            R"({"deviceId":"device-)" + expected + R"(","fingerprintHash":")" + expected + R"(","mode":"machine"})");
  EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST(DeviceIdentity, ConcurrentFirstCallsMakeOneKeptIdentity) {
  const testing::TempDir dir;
  const DeviceIdentitySources sources{{dir / "absent"}, dir / "data" / "Orvane"};
  std::vector<std::string> ids(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      auto identity = deviceIdentity(sources);
      ids[i] = identity ? identity->deviceId : identity.error().message();
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1U) << ids[0];

  const fs::path file = dir / "data" / "Orvane" / "device-identity";
  const std::string kept = testing::readFile(file);
  EXPECT_EQ(kept.size(), 64U);
  EXPECT_EQ(kept.find_first_not_of("0123456789abcdef"), std::string::npos) << kept;
  EXPECT_EQ(ids[0], deviceIdentityFor(kept).deviceId);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data" / "Orvane"), fs::directory_iterator{}), 1);

  // A line end does not change it; a blank file is kept and hashed as blank.
  testing::writeFile(file, kept + "\r\n");
  EXPECT_EQ(deviceIdentity(sources)->deviceId, ids[0]);
  testing::writeFile(file, " \n");
  EXPECT_EQ(deviceIdentity(sources)->fingerprintHash, deviceIdentityFor("").fingerprintHash);
  EXPECT_EQ(testing::readFile(file), " \n");
}

TEST(HostSystemInfo, ThreeNumbersOfTheKernelRelease) {
  auto info = hostSystemInfo();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->platform, "linux-x64");
  EXPECT_EQ(info->architecture, "x86_64");
  EXPECT_EQ(std::count(info->osVersion.begin(), info->osVersion.end(), '.'), 2) << info->osVersion;
  EXPECT_EQ(info->osVersion.find_first_not_of("0123456789."), std::string::npos) << info->osVersion;
}

}  // namespace
}  // namespace orvane::desktop
