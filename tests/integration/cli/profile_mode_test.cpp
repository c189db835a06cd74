// The `profile` mode: its inputs, exit statuses and messages, and the session
// workflow log. The runs take their plans from runtime configuration caches
// whose published workflows run the test's commands.

#include "agent/cli/profile_mode.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "common/time_format.h"
#include "platform/unique_fd.h"
#include "platform/process.h"
#include "support/lifecycle_agent.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAgent = ORVANE_AGENT_BIN;

std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Runs the program with a standard input that stays open and never
// delivers anything: a program that reads it would never end.
RunResult runWithSilentInput(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  UniqueFd inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]), errRead(err[0]), errWrite(err[1]);
  platform::SpawnOptions options;
  options.program = argv.front();
  options.args = argv;
  options.environment = environmentEntries(env);
  options.stdinFd = inRead.get();
  options.stdoutFd = outWrite.get();
  options.stderrFd = errWrite.get();
  auto child = platform::spawnProcess(options);
  EXPECT_TRUE(child);
  if (!child) return {};
  outWrite.reset();
  errWrite.reset();
  pollfd p{child->pidfd(), POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) {
    ADD_FAILURE() << "the program waited for its input";
    (void)child->kill(SIGKILL);
  }
  RunResult result;
  result.exitCode = child->wait().value_or(-1);
  result.out = drain(outRead.get());
  result.err = drain(errRead.get());
  return result;
}

class ProfileModeTest : public ::testing::Test {
 protected:
  // A cache file of `agent` whose only workflow, for `operation` (a
  // published operation name), runs `command`.
  fs::path cache(const std::string& agent, const std::string& operation, const std::vector<std::string>& command) {
    const fs::path path = tmp.path() / ("cache-" + std::to_string(caches++) + ".json");
    LifecycleAgent published(agent, tmp.path() / "agent");
    published.clearScripts();
    std::string run = "exec";
    for (const std::string& arg : command) run += " " + shellQuoted(arg);
    published.script(operation, run + "\n");
    published.writeCache(path);
    return path;
  }

  RunResult profile(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {kAgent, "profile"});
    return runProgram(args, input, env, 20s);
  }

  fs::path logFolder() const { return fs::path(env.at("LOCALAPPDATA")) / "Orvane" / "logs"; }
  fs::path todaysLog() const {
    return logFolder() / ("session-workflows-" + timefmt::formatDateLocal(std::chrono::system_clock::now()) + ".jsonl");
  }

  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  int caches = 0;
};

TEST_F(ProfileModeTest, ASessionRunWithoutACacheFileReadsNothing) {
  for (const char* operation : {"start", "resume"}) {
    const RunResult run = runWithSilentInput({kAgent, "profile", "--agent", "a", "--operation", operation}, env);
    EXPECT_EQ(run.exitCode, 1) << operation;
    EXPECT_EQ(run.err, "Agent session workflow must be resolved from the local runtime cache\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ProfileModeTest, FailuresEndWithTheirMessage) {
  const fs::path startCache = cache("agent-x", "startSession", {"true"});
  const fs::path failing = cache("claude-code", "resumeSession", {"bash", "-c", "exit 3"});
  const std::string usage = "usage: orvane-agent profile --agent <id> --operation <operation>\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;  // a prefix of standard error
  } cases[] = {
      {{"--operation", "start"}, "", 1, usage},
      {{"--agent", "  "}, "", 1, usage},
      {{"--agent", "a", "--bogus"}, "", 2, "flag provided but not defined: -bogus\n"},
      {{"--agent", "agent-x", "--operation", "start", "--cache-file", (tmp.path() / "missing.json").string()},
       "",
       1,
       "read Agent runtime cache: open " + (tmp.path() / "missing.json").string()},
      {{"--agent", "agent-y", "--operation", "start", "--cache-file", startCache.string()},
       "",
       1,
       "read Agent runtime cache: Agent library snapshot is incomplete or does not match this device\n"},
      {{"--agent", "agent-x", "--operation", "install", "--cache-file", " " + startCache.string() + " "},
       "",
       1,
       "resolve Agent runtime workflow: published runtime profile has no workflow for install\n"},
      {{"--agent", "agent-x"}, "not json", 1, "decode Agent profile: invalid character 'o' in literal null"},
      {{"--agent", "agent-x"}, "[1]", 1, "decode Agent profile: json: cannot unmarshal array"},
      {{"--agent", "claude-code", "--operation", "resume", "--cache-file", failing.string()},
       "",
       1,
       "Agent claude-code resume failed: workflow action claude-code.resumeSession failed: "},
  };
  for (const auto& c : cases) {
    const RunResult run = profile(c.args, c.input);
    EXPECT_EQ(run.exitCode, c.status) << c.args.front() << " " << run.err;
    EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ProfileModeTest, SessionRunsWriteTheWorkflowLogAndRemoveExpiredOnes) {
  fs::create_directories(logFolder() / "session-workflows-2000-01-01.jsonl");
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(15 * 24);
  for (const char* name : {"session-workflows-2026-01-01.jsonl", "workflows-old.jsonl"}) {
    writeFile(logFolder() / name, "old\n");
    fs::last_write_time(logFolder() / name, aged);
  }
  fs::last_write_time(logFolder() / "session-workflows-2000-01-01.jsonl", aged);

  // The log choice compares trimmed and in lower case; the failure message
  // compares exactly, so StartSession reports as any other operation.
  const fs::path failing = cache("agent-x", "startSession", {"bash", "-c", "echo ran; exit 3"});
  const RunResult run = profile({"--agent", "agent-x", "--operation", "StartSession", "--cache-file", failing.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.starts_with("Agent profile failed: workflow action agent-x.startSession failed: ")) << run.err;
  EXPECT_EQ(run.out, "ran\n");

  EXPECT_FALSE(fs::exists(logFolder() / "session-workflows-2026-01-01.jsonl"));
  EXPECT_TRUE(fs::exists(logFolder() / "workflows-old.jsonl"));
  EXPECT_TRUE(fs::is_directory(logFolder() / "session-workflows-2000-01-01.jsonl"));

  std::istringstream lines(readFile(todaysLog()));
  std::vector<json::Value> records;
  for (std::string line; std::getline(lines, line);) {
    auto record = json::parse(line);
    ASSERT_TRUE(record) << line;
    records.push_back(*record);
  }
  ASSERT_GE(records.size(), 2u);
  for (const json::Value& record : records) {
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"time", "level", "msg", "pid"}));
    EXPECT_TRUE(record["pid"].is_number_integer());
    EXPECT_EQ(record["pid"], records[0]["pid"]);
  }
  EXPECT_EQ(records.front()["msg"], "workflow action method started");
  EXPECT_EQ(records.back()["msg"], "workflow action method failed");
  EXPECT_EQ(records.back()["level"], "WARN");
}

TEST_F(ProfileModeTest, OtherOperationsLogToStandardErrorAndTakeTheirPlanFromInput) {
  LifecycleAgent published("agent-x", tmp.path() / "agent");
  const auto config = published.runtimeConfig();
  nlohmann::ordered_json plan = {{"runnerKind", "workflow"}, {"scripts", config["scripts"]}};
  for (const auto& workflow : config["workflows"]) {
    if (workflow["operation"] == "detect") plan["workflow"] = workflow;
  }
  const RunResult run = profile({"--agent", "agent-x"}, plan.dump());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "{\"status\":\"not_installed\"}\n");
  EXPECT_NE(run.err.find(" INFO workflow action method started "), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(logFolder()));
}

TEST_F(ProfileModeTest, ASessionStartsWithoutAWorkflowLogWhenTheFolderIsUnavailable) {
  writeFile(tmp.path() / "not-a-folder", "");
  env["LOCALAPPDATA"] = (tmp.path() / "not-a-folder" / "data").string();
  const fs::path start = cache("agent-x", "startSession", {"echo", "started"});
  const RunResult run = profile({"--agent", "agent-x", "--operation", "start", "--cache-file", start.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "started\n");
  EXPECT_EQ(run.err, "");
}

TEST(ProfileLogTest, AWriteThatWouldPassTheCapStartsTheFileOver) {
  TempDir tmp;
  const std::string marker(platform::kWorkflowLogTruncatedMarker);
  ASSERT_EQ(marker.size(), 61u);
  const struct {
    std::uintmax_t size;
    std::size_t record;
    bool cut;
  } cases[] = {
      {platform::kCappedLogLimit - 600, 1000, true},
      {platform::kCappedLogLimit, 2, true},
      {platform::kCappedLogLimit - 10, 10, false},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp.path() / "log.jsonl";
    writeFile(path, "");
    fs::resize_file(path, c.size);
    auto log = cli::openProfileLog(path);
    ASSERT_TRUE(log) << log.error().message();
    const std::string record(c.record - 1, 'r');
    ASSERT_TRUE((*log)->write(record + "\n"));
    ASSERT_TRUE((*log)->close());
    if (c.cut) {
      EXPECT_EQ(readFile(path), marker + record + "\n") << c.size;
    } else {
      EXPECT_EQ(fs::file_size(path), c.size + c.record);
    }
  }
}

TEST(ProfileLogTest, ExpiredWorkflowLogsAreRemovedAndNothingElse) {
  TempDir tmp;
  const auto now = std::chrono::system_clock::now();
  const struct {
    const char* name;
    std::chrono::hours age;
    bool kept;
  } cases[] = {
      {"session-workflows-2026-01-01.jsonl", std::chrono::hours(15 * 24), false},
      {"session-workflows-2026-01-03.jsonl", std::chrono::hours(13 * 24), true},
      {"workflows-old.jsonl", std::chrono::hours(15 * 24), true},
      {"session-workflows-2026-01-01.log", std::chrono::hours(15 * 24), true},
  };
  for (const auto& c : cases) {
    writeFile(tmp.path() / c.name, "x");
    fs::last_write_time(tmp.path() / c.name, fs::file_time_type::clock::now() - c.age);
  }
  cli::cleanupProfileLogs(tmp.path(), now);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp.path() / c.name), c.kept) << c.name;
}

}  // namespace
}  // namespace orvane::testing
