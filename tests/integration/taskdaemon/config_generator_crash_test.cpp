// The real daemon killed while it runs an agent's configuration generator:
// the generator ends with it, and the next start puts every file back and
// leaves no transaction folder or parameters file behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "agent/localstore/account_session.h"
#include "agent/localstore/store.h"
#include "agent/routingplan/plan.h"
#include "agent/routingplan/route_table.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::readFile;
using orvane::testing::writeFile;

bool processAlive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

std::vector<fs::path> entriesNamed(const fs::path& root, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  return found;
}

// A signed-in account whose installed codex has a flagged routed plan with
// `script` as its generator: the daemon runs it at start.
void prepareState(const fs::path& stateDir, const std::string& script) {
  fs::create_directories(stateDir);
  auto store = localstore::Store::open(stateDir / "state.db");
  ASSERT_TRUE(store) << store.error().message();
  auto session = localstore::sealAuthSession(**store, R"({"accountId":"acc","accessToken":"t"})");
  ASSERT_TRUE(session);
  ASSERT_TRUE((*store)->putRaw("account_auth_session", *session));
  ASSERT_TRUE((*store)->putAgentSnapshots(R"({"items":[{"id":"codex","status":"installed"}]})"));
  routingplan::Candidate c;
  c.id = "platform:p1:g1";
  c.source = "platform";
  c.platformId = "p1";
  c.groupId = "g1";
  c.name = "g1";
  c.baseUrl = "https://api.example.test";
  c.protocol = std::string(routingplan::protocolFor("codex"));
  c.models = {"m1"};
  c.remoteStatus = "ready";
  c.apiKey = "sk-platform";
  c.hasKey = true;
  routingplan::Plan plan;
  plan.connectionMode = "routed";
  plan.agentId = "codex";
  plan.modelType = "gpt";
  plan.selectionMode = "follow";
  plan.candidates = {c};
  plan.revision = "r1";
  plan.interpreter = "shell";
  plan.script = script;
  plan.configModelsHash = "old";
  plan.configUpdateRequired = true;
  routingplan::RouteTable table(store->get());
  ASSERT_TRUE(table.replaceRoutesLocked("acc", {plan}, {{"codex", "gpt"}}));
}

TEST(ConfigGeneratorCrash, AKilledDaemonEndsTheGeneratorAndTheNextStartRestoresEverything) {
  const orvane::testing::TempDir dir;
  const auto userFolders = dir.userFolders();
  const orvane::testing::ScopedEnv folders({userFolders.begin(), userFolders.end()});
  orvane::testing::TestDaemon daemon(ORVANE_AGENT_BIN, dir);
  daemon.env = dir.childEnvironment();

  const fs::path agent = dir / "home" / ".codex";
  const fs::path first = agent / "first.toml";
  const fs::path second = agent / "second.toml";
  writeFile(first, "first before");
  fs::permissions(first, fs::perms(0750));
  const fs::path pids = dir / "pids";
  const fs::path again = dir / "second-start";
  prepareState(daemon.stateDir,
               "if [ -e '" + again.string() + "' ]; then exit 1; fi\necho \"$$\" > '" + pids.string() + ".tmp'\nmv '" +
                   pids.string() + ".tmp' '" + pids.string() + "'\nWrite-OrvaneConfigFile '" + first.string() +
                   "' 'first after'\nsleep 30\nWrite-OrvaneConfigFile '" + second.string() + "' 'second after'\n");
  if (::testing::Test::HasFatalFailure()) return;

  ASSERT_TRUE(daemon.start());
  ASSERT_TRUE(orvane::testing::waitUntil([&] { return fs::exists(pids) && readFile(first) == "first after"; }, 30s));
  pid_t scriptPid = 0;
  std::istringstream(readFile(pids)) >> scriptPid;
  ASSERT_GT(scriptPid, 0);
  EXPECT_EQ(entriesNamed(dir / "tmp", "parameters.json").size(), 1u);
  ASSERT_TRUE(daemon.kill());

  EXPECT_TRUE(orvane::testing::waitUntil([&] { return !processAlive(scriptPid); }, 10s))
      << "the generator outlived the daemon";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(second));

  writeFile(again, "");
  ASSERT_TRUE(daemon.start());
  EXPECT_TRUE(orvane::testing::waitUntil(
      [&] { return entriesNamed(dir / "tmp", "orvane-route-config-").empty() && readFile(first) == "first before"; },
      30s));
  EXPECT_EQ(readFile(first), "first before");
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(entriesNamed(dir.path(), "parameters.json").empty());
  daemon.stop();
}

}  // namespace
}  // namespace orvane::taskdaemon
