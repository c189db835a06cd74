#include "support/test_daemon.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/local_socket.h"
#include "support/lifecycle_agent.h"
#include "support/raw_client.h"

namespace orvane::testing {

TestDaemon::TestDaemon(std::string program, const TempDir& dir)
    : program(std::move(program)),
      env(dir.childEnvironment()),
      endpoint((dir / "daemon.sock").string()),
      stateDir(dir / "state") {}

bool TestDaemon::start(std::vector<std::string> flags) {
  process_.reset();
  std::vector<std::string> argv{program, "daemon", "--endpoint", endpoint, "--state-dir", stateDir.string()};
  argv.insert(argv.end(), flags.begin(), flags.end());
  process_ = std::make_unique<BackgroundProcess>(std::move(argv), BackgroundProcess::Options{env, "", true});
  const bool answered = waitForDaemon(socketPath());
  EXPECT_TRUE(answered) << "the daemon did not answer";
  return answered;
}

std::optional<int> TestDaemon::kill(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  process_->signal(SIGKILL);
  const std::optional<int> status = process_->wait(timeout);
  process_.reset();
  return status;
}

json::Value TestDaemon::ask(json::Value request, std::chrono::milliseconds timeout) const {
  request["version"] = 17;
  const auto reply = rawExchange(socketPath(), json::marshal(request) + "\n", timeout);
  EXPECT_TRUE(reply) << json::marshal(request);
  if (!reply) return json::Value();
  auto parsed = json::parse(*reply);
  EXPECT_TRUE(parsed) << *reply;
  return parsed.value_or(json::Value());
}

taskdaemon::CallResult TestDaemon::call(taskdaemon::Request request, std::chrono::milliseconds timeout) const {
  return taskdaemon::call(Context::withTimeout(Context::background(), timeout), socketPath(), std::move(request));
}

std::string TestDaemon::socketPath() const {
  const auto runtime = env.find("XDG_RUNTIME_DIR");
  if (runtime == env.end() || runtime->second.empty()) return platform::socketPathForEndpoint(endpoint);
  return platform::socketPathForEndpoint(endpoint, runtime->second);
}

json::Value TestDaemon::commandSessionSpec(const std::filesystem::path& folder, const std::string& id,
                                           const std::string& agent, const std::vector<std::string>& command,
                                           const std::filesystem::path& workingDirectory) const {
  return testing::commandSessionSpec(program, folder, id, agent, command, workingDirectory);
}

json::Value commandSessionSpec(const std::filesystem::path& program, const std::filesystem::path& folder,
                               const std::string& id, const std::string& agent, const std::vector<std::string>& command,
                               const std::filesystem::path& workingDirectory) {
  const std::filesystem::path cache = folder / ("cache-" + id + ".json");
  LifecycleAgent published(agent, folder / ("agent-" + id));
  published.clearScripts();
  std::string run = "exec";
  for (const std::string& arg : command) run += " " + shellQuoted(arg);
  published.script("startSession", run + "\n");
  published.script("resumeSession", run + "\n");
  published.writeCache(cache);
  return {{"sessionId", id},
          {"agentId", agent},
          {"name", "Session " + id},
          {"workingDirectory", workingDirectory.string()},
          {"workerPath", (program.parent_path() / "orvane-session-host").string()},
          {"program", program.string()},
          {"args", {"profile", "--agent", agent, "--operation", "start", "--cache-file", cache.string()}}};
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(interval);
  }
  return done();
}

}  // namespace orvane::testing
