#include "agent/agentjob/device_identity.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::agentjob {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using testing::TempDir;

constexpr const char* kHash = "b448fe7cad7e3fa7af58cbd07eead52a02ab51dc9dc78ceec735d6025ac09f5f";

std::vector<std::string> machineFingerprint() { return {kHash}; }
std::vector<std::string> noFingerprint() { return {}; }

fs::path identityPath(const TempDir& dir) { return dir / "Orvane/state/identity.json"; }

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(FingerprintHashesOf, Table) {
  EXPECT_EQ(fingerprintHashesOf(" 0123456789abcdef0123456789abcdef\n"), std::vector<std::string>{kHash});
  EXPECT_TRUE(fingerprintHashesOf("").empty());
  EXPECT_TRUE(fingerprintHashesOf(" \n").empty());
  const auto hex = randomHex(16);
  ASSERT_TRUE(hex);
  EXPECT_THAT(*hex, MatchesRegex("[0-9a-f]{32}"));
}

TEST(LoadIdentity, CreatesFromTheMachineFingerprint) {
  const TempDir dir;
  const auto identity = loadIdentityAt(dir.path(), "machine", machineFingerprint);
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(identity->deviceId, std::string("device-") + kHash);
  EXPECT_EQ(identity->userId, std::string("desktop-") + kHash);
  EXPECT_EQ(identity->fingerprintHashes, std::vector<std::string>{kHash});
  EXPECT_EQ(identity->mode, "machine");
  EXPECT_EQ(testing::readFile(identityPath(dir)),
            std::string(R"({"deviceId":"device-)") + kHash + R"(","userId":"desktop-)" + kHash +
                R"(","fingerprintHashes":[")" + kHash + R"("],"mode":"machine"})");
  EXPECT_EQ(modeOf(identityPath(dir)), 0600u);
  EXPECT_EQ(modeOf(identityPath(dir).parent_path()), 0700u);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(identityPath(dir).parent_path()), fs::directory_iterator()), 1);

  // Later loads read the file, whatever the machine says now.
  const auto again = loadIdentityAt(dir.path(), "machine", noFingerprint);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->deviceId, identity->deviceId);
}

TEST(LoadIdentity, CreatesFromRandomBytesWithoutAFingerprint) {
  const TempDir dir;
  const auto identity = loadIdentityAt(dir.path(), "machine", noFingerprint);
  ASSERT_TRUE(identity);
  EXPECT_THAT(identity->deviceId, MatchesRegex("device-[0-9a-f]{32}"));
  EXPECT_EQ(identity->userId, "desktop-" + identity->deviceId.substr(7));
  EXPECT_TRUE(identity->fingerprintHashes.empty());
  EXPECT_EQ(testing::readFile(identityPath(dir)), R"({"deviceId":")" + identity->deviceId + R"(","userId":")" +
                                                     identity->userId + R"(","mode":"machine"})");
}

TEST(LoadIdentity, AdoptsAValidFileWithoutRewritingIt) {
  const TempDir dir;
  fs::create_directories(identityPath(dir).parent_path());
  const std::string stored = R"({"deviceId":"device-kept","userId":"desktop-kept","mode":"desktop","extra":1})";
  testing::writeFile(identityPath(dir), stored);
  const auto identity = loadIdentityAt(dir.path(), "machine", machineFingerprint);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->deviceId, "device-kept");
  EXPECT_EQ(identity->userId, "desktop-kept");
  EXPECT_EQ(identity->mode, "machine");
  EXPECT_EQ(identity->fingerprintHashes, std::vector<std::string>{kHash});  // filled in memory
  EXPECT_EQ(testing::readFile(identityPath(dir)), stored);
}

TEST(LoadIdentity, ReplacesABrokenFile) {
  for (const std::string& stored :
       std::vector<std::string>{R"({"deviceId":"device-x","userId":""})", "{not json",
                                R"({"deviceId":"device-x","userId":7})", ""}) {
    const TempDir dir;
    fs::create_directories(identityPath(dir).parent_path());
    testing::writeFile(identityPath(dir), stored);
    const auto identity = loadIdentityAt(dir.path(), "machine", machineFingerprint);
    ASSERT_TRUE(identity) << stored;
    EXPECT_EQ(identity->deviceId, std::string("device-") + kHash) << stored;
    EXPECT_NE(testing::readFile(identityPath(dir)), stored);
  }
}

TEST(LoadIdentity, UnreadableFileIsAnErrorAndNothingIsWritten) {
  const TempDir dir;
  fs::create_directories(identityPath(dir));  // a folder where the file belongs
  const auto identity = loadIdentityAt(dir.path(), "machine", machineFingerprint);
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().message(), "read " + identityPath(dir).string() + ": is a directory");
  EXPECT_TRUE(fs::is_directory(identityPath(dir)));
}

TEST(LoadIdentity, UnderTheDataFolder) {
  const TempDir dir;
  ASSERT_EQ(::setenv("LOCALAPPDATA", dir.path().c_str(), 1), 0);
  const auto identity = loadIdentity();
  ASSERT_TRUE(identity) << identity.error().message();
  EXPECT_EQ(identity->mode, "machine");
  EXPECT_THAT(testing::readFile(identityPath(dir)), ::testing::HasSubstr(identity->deviceId));
}

// Without an absolute data folder nothing is written relative to the
// working folder or under "/".
TEST(LoadIdentity, NoDataFolderFailsWithItsText) {
  const orvane::testing::ScopedEnv env{{{"LOCALAPPDATA", "relative/folder"}, {"XDG_DATA_HOME", std::nullopt}}};
  const auto identity = loadIdentity();
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error().message(), "locate Orvane state directory: data root \"relative/folder\" is not absolute");
  EXPECT_FALSE(fs::exists("relative"));
}

// Processes that find no identity at the same moment all return the one
// that was published first, even without a machine fingerprint.
TEST(LoadIdentity, ConcurrentFirstLoadsAgree) {
  const TempDir dir;
  int barrier[2];
  ASSERT_EQ(::pipe(barrier), 0);
  constexpr int kProcesses = 8;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(barrier[1]);
      char ignored;
      (void)::read(barrier[0], &ignored, 1);  // returns once the parent closes its end
      const auto identity = loadIdentityAt(dir.path(), "machine", noFingerprint);
      testing::writeFile(dir / ("result-" + std::to_string(i)), identity ? identity->deviceId : "error");
      ::_exit(identity ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(barrier[0]);
  ::close(barrier[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto stored = loadIdentityAt(dir.path(), "machine", noFingerprint);
  ASSERT_TRUE(stored);
  std::set<std::string> seen;
  for (int i = 0; i < kProcesses; ++i) seen.insert(testing::readFile(dir / ("result-" + std::to_string(i))));
  EXPECT_EQ(seen, std::set<std::string>{stored->deviceId});
  EXPECT_EQ(std::distance(fs::directory_iterator(identityPath(dir).parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace orvane::agentjob
