// App runtimes through a real daemon process of the runtime test agent,
// whose profile mode runs the script in its cache file.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/localstore/store.h"
#include "common/json.h"
#include "platform/process_info.h"
#include "platform/process_tree.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAgent = ORVANE_RUNTIME_TEST_AGENT;

bool alive(std::int64_t pid) { return pid > 1 && platform::isProcessAlive(static_cast<pid_t>(pid)); }

using testing::waitUntil;

class RuntimeDaemonTest : public ::testing::Test {
 protected:
  void TearDown() override {
    daemon.stop();
    // Runtimes outlive daemons: end every process that names this test's folder.
    const std::string marker = dir.path().string();
    for (const auto& p : platform::listProcesses()) {
      (void)platform::killVerifiedProcess(p.pid, [&](const std::vector<std::string>& argv, uid_t uid) {
        if (uid != ::getuid()) return false;
        for (const auto& arg : argv) {
          if (arg.find(marker) != std::string::npos) return true;
        }
        return false;
      });
    }
  }

  void startDaemon(const std::string& version = "1.0.0") { ASSERT_TRUE(daemon.start({"--version", version})); }

  void killDaemon() { ASSERT_TRUE(daemon.kill()); }

  json::Value ask(json::Value request) { return daemon.ask(std::move(request)); }

  fs::path cacheFile(const std::string& agent, const json::Value& script) {
    const fs::path path = dir / ("cache-" + agent + ".json");
    testing::writeFile(path, json::marshal(script));
    return path;
  }

  json::Value spec(const std::string& agent, const json::Value& script, const json::Value& extra = json::Value()) {
    json::Value s = {{"agentId", agent},
                     {"program", kAgent},
                     {"args", {"profile", "--agent", agent, "--operation", "launchApp", "--cache-file",
                               cacheFile(agent, script).string()}}};
    if (extra.is_object()) s.update(extra);
    return s;
  }

  // The started record; fails the test unless the daemon started it.
  json::Value start(const std::string& agent, const json::Value& script, const json::Value& extra = json::Value()) {
    const json::Value reply = ask({{"action", "runtime_start"}, {"runtime", spec(agent, script, extra)}});
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    return reply.value("runtime", json::Value::object());
  }

  json::Value status(const std::string& agent) {
    return ask({{"action", "runtime_status"}, {"agentId", agent}}).value("runtime", json::Value::object());
  }

  // Polls until the runtime has the status; the last record either way.
  json::Value waitForStatus(const std::string& agent, const std::string& want, std::chrono::milliseconds timeout = 10s) {
    json::Value last;
    waitUntil([&] {
      last = status(agent);
      return last.value("status", "") == want;
    }, timeout);
    EXPECT_EQ(last.value("status", ""), want) << last.dump();
    return last;
  }

  std::int64_t readPid(const fs::path& file) {
    std::int64_t pid = 0;
    waitUntil([&] {
      const std::string text = testing::readFile(file);
      if (text.empty() || text.back() != '\n') return false;
      pid = std::stoll(text);
      return true;
    });
    return pid;
  }

  // A script that leaves a grandchild (a bash whose $0 names this test's
  // folder, with a sleep of its own) and writes its pid to `pidFile`.
  std::string grandchildScript(const fs::path& pidFile) {
    return "bash -c 'sleep 300; :' " + dir.path().string() + " & echo $! > " + pidFile.string() + ".tmp && mv " +
           pidFile.string() + ".tmp " + pidFile.string();
  }

  testing::TempDir dir;
  testing::TestDaemon daemon{kAgent, dir};
};

TEST_F(RuntimeDaemonTest, RefusalsWithExactMessages) {
  startDaemon();
  const fs::path cache = cacheFile("a", json::Value::object());
  const fs::path notAFile = dir / "plain";
  testing::writeFile(notAFile, "x");
  const auto args = [&](std::string agent, std::string operation, std::string path) {
    return json::Value{"profile", "--agent", agent, "--operation", operation, "--cache-file", path};
  };
  const std::string url = "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/";
  const struct {
    json::Value runtime;
    std::string error;
  } cases[] = {
      {{{"agentId", "  "}}, "invalid runtime specification"},
      {{{"agentId", "a"}, {"program", "/bin/sh"}, {"args", args("a", "launchApp", cache)}},
       "untrusted Agent runtime program"},
      {{{"agentId", "a"}, {"program", "orvane-agent"}, {"args", args("a", "launchApp", cache)}},
       "untrusted Agent runtime program"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("b", "launchApp", cache)}},
       "invalid Agent runtime profile invocation"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("a", "launch", cache)}},
       "invalid Agent runtime profile invocation"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", {"profile", "--agent", "a"}}},
       "invalid Agent runtime profile invocation"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("a", "launchApp", (dir / "missing.json").string())}},
       "Agent runtime cache is unavailable"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("a", "launchApp", dir.path().string())}},
       "Agent runtime cache is unavailable"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("a", "launchApp", cache)}, {"url", url}},
       "runtime URL and health URL must be provided together"},
      {{{"agentId", "a"},
        {"program", kAgent},
        {"args", args("a", "launchApp", cache)},
        {"url", url},
        {"healthUrl", url},
        {"urlPattern", "(x)"}},
       "runtime URL and output pattern are mutually exclusive"},
      {{{"agentId", "a"},
        {"program", kAgent},
        {"args", args("a", "launchApp", cache)},
        {"url", "http://127.0.0.1:8080/"},
        {"healthUrl", url}},
       "runtime URL and health URL must use ${ORVANE_RUNTIME_PORT}"},
      {{{"agentId", "a"},
        {"program", kAgent},
        {"args", args("a", "launchApp", cache)},
        {"url", "http://localhost:${ORVANE_RUNTIME_PORT}/?x=1"},
        {"healthUrl", url}},
       "invalid runtime URL: URL must be an HTTP(S) loopback address"},
      {{{"agentId", "a"},
        {"program", kAgent},
        {"args", args("a", "launchApp", cache)},
        {"url", "http://10.0.0.1:${ORVANE_RUNTIME_PORT}/"},
        {"healthUrl", url}},
       "invalid runtime URL: URL must use loopback"},
      {{{"agentId", "a"},
        {"program", kAgent},
        {"args", args("a", "launchApp", cache)},
        {"url", url},
        {"healthUrl", "http://localhost/${ORVANE_RUNTIME_PORT}"}},
       "invalid runtime health URL: URL port does not match the daemon-assigned port"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("a", "launchApp", cache)}, {"urlPattern", "(a)(b)"}},
       "runtime URL pattern must contain exactly one capture"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("a", "launchApp", cache)}, {"urlPattern", "http"}},
       "runtime URL pattern must contain exactly one capture"},
      {{{"agentId", "a"}, {"program", kAgent}, {"args", args("a", "launchApp", cache)}, {"urlPattern", "(["}},
       "invalid runtime URL pattern"},
      {{{"agentId", "a"},
        {"program", kAgent},
        {"args", args("a", "launchApp", cache)},
        {"urlPattern", "(" + std::string(2048, 'a') + ")"}},
       "runtime URL pattern is too long"},
  };
  for (const auto& c : cases) {
    const json::Value reply = ask({{"action", "runtime_start"}, {"runtime", c.runtime}});
    EXPECT_EQ(json::marshal(reply), json::marshal(json::Value{{"ok", false}, {"error", c.error}}))
        << c.runtime.dump();
  }

  const json::Value prepare =
      ask({{"action", "runtime_start"},
           {"runtime", spec("a", json::Value::object(), {{"logPath", (notAFile / "x.log").string()}})}});
  EXPECT_TRUE(prepare.value("error", "").starts_with("prepare Agent runtime log: ")) << prepare.dump();

  EXPECT_EQ(json::marshal(ask({{"action", "runtime_start"}})), R"({"ok":false,"error":"runtime is required"})");
  EXPECT_EQ(json::marshal(ask({{"action", "runtime_status"}, {"agentId", "a"}})),
            R"({"ok":false,"error":"Agent runtime not found"})");
  EXPECT_EQ(json::marshal(ask({{"action", "runtime_stop"}, {"agentId", " a "}})),
            R"({"ok":true,"runtime":{"agentId":"a","status":"stopped"}})");
  // Nothing was started and nothing entered the table.
  EXPECT_EQ(json::marshal(ask({{"action", "runtime_list"}})), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(daemon.stateDir / "runtimes" / "a.log"));
}

TEST_F(RuntimeDaemonTest, URLFromTheOutputMakesItReady) {
  startDaemon();
  const json::Value script = {{"serve", 200},
                              {"script", "echo booting; echo \"listening on http://127.0.0.1:$ORVANE_RUNTIME_PORT/app\""}};
  // The id is trimmed; the profile arguments carry the trimmed id.
  const json::Value started =
      start("app one", script, {{"agentId", " app one "}, {"urlPattern", "listening on (http://\\S+)"}});
  EXPECT_EQ(started.value("agentId", ""), "app one");
  EXPECT_EQ(started.value("status", ""), "starting");
  const auto pid = started.value("pid", std::int64_t{0});
  const auto port = started.value("port", 0);
  EXPECT_TRUE(alive(pid));
  EXPECT_GT(port, 0);
  const std::string instance = started.value("instanceId", "");
  EXPECT_TRUE(instance.size() == 37 && instance.starts_with("task-") &&
              instance.find_first_not_of("0123456789abcdef", 5) == std::string::npos)
      << started.dump();
  EXPECT_FALSE(started.contains("url"));

  const json::Value ready = waitForStatus("app one", "ready");
  EXPECT_EQ(ready.value("url", ""), "http://127.0.0.1:" + std::to_string(port) + "/app");
  EXPECT_EQ(ready.value("pid", std::int64_t{0}), pid);
  const fs::path log = daemon.stateDir / "runtimes" / "app_one.log";
  EXPECT_EQ(ready.value("logPath", ""), log.string());
  EXPECT_EQ(testing::readFile(log),
            "booting\nlistening on http://127.0.0.1:" + std::to_string(port) + "/app\n");

  // A second start while it runs answers the running record.
  const json::Value again = start("app one", script, {{"urlPattern", "listening on (http://\\S+)"}});
  EXPECT_EQ(again.value("instanceId", ""), started.value("instanceId", ""));
  EXPECT_EQ(again.value("status", ""), "ready");

  const json::Value list = ask({{"action", "runtime_list"}});
  ASSERT_EQ(list.value("runtimes", json::Value::array()).size(), 1u);

  const json::Value stopped = ask({{"action", "runtime_stop"}, {"agentId", "app one"}});
  EXPECT_EQ(stopped["runtime"].value("status", ""), "stopped") << stopped.dump();
  EXPECT_FALSE(stopped["runtime"].contains("pid"));
  EXPECT_FALSE(stopped["runtime"].value("stoppedAt", "").empty());
  EXPECT_TRUE(waitUntil([&] { return !alive(pid); }));
  EXPECT_EQ(status("app one").value("status", ""), "stopped");
}

TEST_F(RuntimeDaemonTest, HealthAnswersDecideReadiness) {
  startDaemon();
  const json::Value urls = {{"url", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/"},
                            {"healthUrl", "http://localhost:${ORVANE_RUNTIME_PORT}/health"},
                            {"waitSeconds", 1}};
  const json::Value notFound = start("not-found", {{"serve", 404}}, urls);
  const json::Value unavailable = start("unavailable", {{"serve", 503}}, urls);
  const int port = notFound.value("port", 0);
  EXPECT_EQ(notFound.value("url", ""), "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(notFound.value("healthUrl", ""), "http://localhost:" + std::to_string(port) + "/health");

  waitForStatus("not-found", "ready");
  // 503 until the limit: failed, and the process is left running.
  waitForStatus("unavailable", "failed");
  EXPECT_TRUE(alive(unavailable.value("pid", std::int64_t{0})));
  EXPECT_EQ(status("unavailable").value("pid", std::int64_t{0}), unavailable.value("pid", std::int64_t{0}));
}

TEST_F(RuntimeDaemonTest, AURLThatArrivesLateTurnsFailedIntoReady) {
  startDaemon();
  const json::Value started = start(
      "late", {{"serve", 200}, {"script", "sleep 2.5; echo \"up at http://localhost:$ORVANE_RUNTIME_PORT/?t=1\""}},
      {{"urlPattern", "up at (\\S+)"}, {"waitSeconds", 1}});
  waitForStatus("late", "failed", 5s);
  const json::Value ready = waitForStatus("late", "ready", 10s);
  // A query is fine in a captured URL.
  EXPECT_EQ(ready.value("url", ""), "http://localhost:" + std::to_string(started.value("port", 0)) + "/?t=1");
}

TEST_F(RuntimeDaemonTest, TheEndOfAStartedProcessIsFollowed) {
  startDaemon();
  start("clean", {{"exit", 0}});
  start("broken", {{"exit", 3}});
  const json::Value killed = start("killed", json::Value::object());
  waitForStatus("killed", "running");

  const json::Value exited = waitForStatus("clean", "exited");
  EXPECT_FALSE(exited.contains("pid"));
  EXPECT_FALSE(exited.value("stoppedAt", "").empty());
  waitForStatus("broken", "failed");

  ASSERT_EQ(::kill(static_cast<pid_t>(killed.value("pid", std::int64_t{0})), SIGKILL), 0);
  const json::Value gone = waitForStatus("killed", "failed");
  EXPECT_FALSE(gone.contains("pid"));
}

TEST_F(RuntimeDaemonTest, ADaemonKilledAndRestartedAdoptsItsRuntimes) {
  startDaemon("1.0.0");
  const fs::path grandchild = dir / "grandchild.pid";
  const json::Value tree = start("tree", {{"script", grandchildScript(grandchild)}});
  const json::Value gone = start("gone", json::Value::object());
  start("done", json::Value::object());
  const json::Value ready = start("ready", {{"serve", 204}},
                                  {{"url", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/"},
                                   {"healthUrl", "http://127.0.0.1:${ORVANE_RUNTIME_PORT}/"}});
  waitForStatus("tree", "running");
  waitForStatus("ready", "ready");
  EXPECT_EQ(ask({{"action", "runtime_stop"}, {"agentId", "done"}})["runtime"].value("status", ""), "stopped");
  const auto grandchildPid = readPid(grandchild);
  ASSERT_TRUE(alive(grandchildPid));

  killDaemon();
  ASSERT_TRUE(platform::killProcessTree(static_cast<pid_t>(gone.value("pid", std::int64_t{0}))));
  startDaemon("1.0.0");

  const json::Value adopted = status("tree");
  EXPECT_EQ(adopted.value("status", ""), "running");
  EXPECT_EQ(adopted.value("pid", std::int64_t{0}), tree.value("pid", std::int64_t{0}));
  EXPECT_EQ(adopted.value("instanceId", ""), tree.value("instanceId", ""));
  const json::Value interrupted = status("gone");
  EXPECT_EQ(interrupted.value("status", ""), "interrupted");
  EXPECT_FALSE(interrupted.contains("pid"));
  EXPECT_FALSE(interrupted.value("stoppedAt", "").empty());
  EXPECT_EQ(status("done").value("status", ""), "stopped");
  EXPECT_EQ(status("ready").value("status", ""), "ready");

  // An adopted runtime ended from outside is noticed by the status query.
  ASSERT_EQ(::kill(static_cast<pid_t>(ready.value("pid", std::int64_t{0})), SIGKILL), 0);
  const json::Value exited = waitForStatus("ready", "exited");
  EXPECT_FALSE(exited.contains("pid"));
  const std::string stoppedAt = exited.value("stoppedAt", "");
  EXPECT_FALSE(stoppedAt.empty());
  EXPECT_EQ(status("ready").value("stoppedAt", ""), stoppedAt);

  // Stopping the adopted runtime ends its whole tree.
  const json::Value stopped = ask({{"action", "runtime_stop"}, {"agentId", "tree"}});
  EXPECT_EQ(stopped["runtime"].value("status", ""), "stopped") << stopped.dump();
  EXPECT_FALSE(alive(tree.value("pid", std::int64_t{0})));
  EXPECT_TRUE(waitUntil([&] { return !alive(grandchildPid); }));

  const json::Value list = ask({{"action", "runtime_list"}});
  std::vector<std::string> order;
  for (const auto& r : list["runtimes"]) order.push_back(r.value("agentId", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"done", "gone", "ready", "tree"}));
}

TEST_F(RuntimeDaemonTest, ARuntimeOfAnotherDaemonVersionIsEndedAndInterrupted) {
  startDaemon("1.0.0");
  const fs::path grandchild = dir / "grandchild.pid";
  const json::Value old = start("old", {{"script", grandchildScript(grandchild)}});
  waitForStatus("old", "running");
  const auto grandchildPid = readPid(grandchild);
  killDaemon();
  ASSERT_TRUE(alive(old.value("pid", std::int64_t{0})));

  startDaemon("2.0.0");
  const json::Value interrupted = status("old");
  EXPECT_EQ(interrupted.value("status", ""), "interrupted");
  EXPECT_FALSE(interrupted.contains("pid"));
  EXPECT_FALSE(alive(old.value("pid", std::int64_t{0})));
  EXPECT_TRUE(waitUntil([&] { return !alive(grandchildPid); }));
}

TEST_F(RuntimeDaemonTest, AForeignProcessOnARecordedPidIsLeftAlive) {
  const std::string instance = "task-0123456789abcdef0123456789abcdef";
  // Its arguments hold the instance id with one more digit: a substring test
  // would take it for the runtime.
  testing::BackgroundProcess foreign(
      {"bash", "-c", "sleep 300; :", dir.path().string(), "--runtime-instance", instance + "0"});
  // No agent program name: the instance id alone identifies it.
  testing::BackgroundProcess bare({"bash", "-c", "sleep 300; :", dir.path().string(), "--runtime-instance", instance});
  ASSERT_TRUE(foreign.started() && bare.started());
  {
    auto store = localstore::Store::open(daemon.stateDir / "state.db");
    ASSERT_TRUE(store);
    json::Value records = json::Value::array();
    records.push_back({{"agentId", "reused"}, {"status", "ready"}, {"pid", foreign.pid()}, {"instanceId", instance}});
    records.push_back({{"agentId", "bare"}, {"status", "failed"}, {"pid", bare.pid()}, {"instanceId", instance}});
    records.push_back({{"agentId", ""}, {"status", "running"}});
    ASSERT_TRUE((*store)->put("agent_runtimes", records));
    ASSERT_TRUE((*store)->close());
  }
  startDaemon("1.0.0");

  const json::Value reused = status("reused");
  EXPECT_EQ(reused.value("status", ""), "interrupted");
  EXPECT_FALSE(reused.contains("pid"));
  EXPECT_TRUE(alive(foreign.pid()));
  const json::Value adopted = status("bare");
  EXPECT_EQ(adopted.value("status", ""), "running");
  EXPECT_EQ(adopted.value("pid", 0), bare.pid());
  EXPECT_EQ(ask({{"action", "runtime_list"}})["runtimes"].size(), 2u);

  // Stopping the foreign record touches nothing; the adopted one is ended.
  EXPECT_EQ(ask({{"action", "runtime_stop"}, {"agentId", "reused"}})["runtime"].value("status", ""), "stopped");
  EXPECT_TRUE(alive(foreign.pid()));
  EXPECT_EQ(ask({{"action", "runtime_stop"}, {"agentId", "bare"}})["runtime"].value("status", ""), "stopped");
  EXPECT_TRUE(waitUntil([&] { return !alive(bare.pid()); }));
}

TEST_F(RuntimeDaemonTest, AStopLeavesAnAdoptedProcessAloneOnceItIsNoLongerTheRuntime) {
  startDaemon("1.0.0");
  const fs::path trigger = dir / "become-sleep";
  const json::Value started = start("changing", {{"execOnFile", trigger.string()}});
  const auto pid = static_cast<pid_t>(started.value("pid", std::int64_t{0}));
  waitForStatus("changing", "running");
  killDaemon();
  startDaemon("1.0.0");
  ASSERT_EQ(status("changing").value("status", ""), "running");

  testing::writeFile(trigger, "");
  ASSERT_TRUE(waitUntil([&] {
    const auto argv = platform::readProcessArgv(pid);
    return argv && *argv == std::vector<std::string>{"sleep", "300"};
  }));
  const json::Value stopped = ask({{"action", "runtime_stop"}, {"agentId", "changing"}});
  EXPECT_EQ(stopped["runtime"].value("status", ""), "stopped");
  EXPECT_TRUE(alive(pid));
  EXPECT_TRUE(platform::killProcessTree(pid));
}

TEST_F(RuntimeDaemonTest, TheShutdownActionStopsEveryRuntime) {
  startDaemon();
  const fs::path grandchild = dir / "grandchild.pid";
  const json::Value started = start("app", {{"script", grandchildScript(grandchild)}});
  waitForStatus("app", "running");
  const auto grandchildPid = readPid(grandchild);
  EXPECT_EQ(json::marshal(ask({{"action", "shutdown"}})), R"({"ok":true})");
  EXPECT_EQ(daemon.process().wait(), 0);
  EXPECT_FALSE(alive(started.value("pid", std::int64_t{0})));
  EXPECT_FALSE(alive(grandchildPid));

  startDaemon();
  EXPECT_EQ(status("app").value("status", ""), "stopped");
}

}  // namespace
}  // namespace orvane::taskdaemon
