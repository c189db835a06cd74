// The login environment: the login shell's exports read once, its failures
// told apart, and the kept copy renewed when a profile file changes.

#include "platform/login_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LoginEnvironmentTest : public ::testing::Test {
 protected:
  fs::path program(const std::string& name, const std::string& body) {
    const fs::path path = dir.path() / name;
    testing::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  const testing::ScopedEnv env{{{"HOME", home.string()}, {"ORVANE_FROM_PARENT", "kept"}}};
};

TEST_F(LoginEnvironmentTest, ReadsWhatTheProfileExportsPastItsOwnOutput) {
  testing::writeFile(home / ".profile",
                     "echo 'a profile that talks'\n"
                     "export PATH=\"$HOME/tools:$PATH\"\n"
                     "export ORVANE_MULTI='line one\nline=two'\n");
  auto login = readLoginEnvironment("/bin/bash");
  ASSERT_TRUE(login) << login.error().message();
  EXPECT_TRUE(login->value("PATH").value_or("").starts_with((home / "tools").string() + ":"));
  EXPECT_EQ(login->value("ORVANE_MULTI"), "line one\nline=two");
  EXPECT_EQ(login->value("ORVANE_FROM_PARENT"), "kept");
  EXPECT_EQ(login->value("ORVANE_NOT_SET"), std::nullopt);
}

TEST_F(LoginEnvironmentTest, FailuresSayWhy) {
  struct Case {
    std::string name;
    std::string shell;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing shell", (dir.path() / "no-such-shell").string(), "start login shell "},
      {"failing shell", program("fails", "exit 3\n").string(), "failed: exit status 3"},
      {"silent shell", program("silent", "exit 0\n").string(), "printed no environment"},
      {"hanging shell", program("hangs", "exec sleep 30\n").string(), "did not finish within 300ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    auto login = readLoginEnvironment(c.shell, 300ms);
    ASSERT_FALSE(login);
    EXPECT_NE(login.error().message().find(c.message), std::string::npos) << login.error().message();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST_F(LoginEnvironmentTest, KeptUntilAProfileFileChangesOrItIsInvalidated) {
  if (loginShell().find("sh") == std::string::npos) GTEST_SKIP() << "login shell " << loginShell() << " is not a sh";
  const auto exported = [] {
    auto login = cachedLoginEnvironment();
    return login ? login->value("ORVANE_STEP").value_or("") : "failed: " + login.error().message();
  };
  testing::writeFile(home / ".profile", "export ORVANE_STEP=one\n");
  EXPECT_EQ(exported(), "one");

  // A new file a login shell reads counts as a change.
  testing::writeFile(home / ".bash_profile", "export ORVANE_STEP=two\n");
  testing::writeFile(home / ".zprofile", "export ORVANE_STEP=two\n");
  EXPECT_EQ(exported(), "two");
  fs::remove(home / ".bash_profile");
  fs::remove(home / ".zprofile");

  // A change outside the files is seen once invalidated.
  testing::writeFile(home / "step", "three");
  testing::writeFile(home / ".profile", "export ORVANE_STEP=\"$(cat \"$HOME/step\")\"\n");
  EXPECT_EQ(exported(), "three");
  testing::writeFile(home / "step", "four");
  EXPECT_EQ(exported(), "three");
  invalidateLoginEnvironment();
  EXPECT_EQ(exported(), "four");
}

}  // namespace
}  // namespace orvane::platform
