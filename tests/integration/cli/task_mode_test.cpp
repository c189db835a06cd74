// The `task` mode as the desktop runs it: options and standard input become
// one request; the reply reaches standard output only when it is ok.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include "support/raw_db.h"
#include "common/context.h"
#include "platform/local_socket.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records each request line and answers it with a fixed reply.
class RecordingDaemon {
 public:
  RecordingDaemon(std::string endpoint, std::string reply) : reply_(std::move(reply)) {
    auto listener = platform::LocalListener::listen(endpoint);
    EXPECT_TRUE(listener);
    listener_.emplace(std::move(listener.value()));
    thread_ = std::thread([this] {
      while (true) {
        auto peer = listener_->accept(Context::background());
        if (!peer) return;
        std::string line;
        char c = 0;
        while (::read(peer->get(), &c, 1) == 1 && c != '\n') line += c;
        {
          const std::lock_guard lock(mu_);
          requests_.push_back(line);
        }
        (void)::write(peer->get(), reply_.data(), reply_.size());
      }
    });
  }
  ~RecordingDaemon() {
    if (listener_) listener_->close();
    thread_.join();
  }
  std::vector<std::string> requests() {
    const std::lock_guard lock(mu_);
    return std::exchange(requests_, {});
  }

 private:
  std::string reply_;
  std::optional<platform::LocalListener> listener_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

class TaskModeTest : public ::testing::Test {
 protected:
  RunResult task(const std::string& endpointText, std::vector<std::string> args, const std::string& input = "") {
    std::vector<std::string> argv = {ORVANE_AGENT_BIN, "task"};
    if (!endpointText.empty()) argv.insert(argv.end(), {"--endpoint", endpointText});
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input, env);
  }

  TempDir tmp;
  std::map<std::string, std::string> env = tmp.childEnvironment();
  std::string fakeEndpoint = (tmp.path() / "fake.sock").string();
};

TEST_F(TaskModeTest, OptionsAndInputBecomeTheRequest) {
  RecordingDaemon daemon(fakeEndpoint, "{\"ok\":true,\"value\":\"\\u003c\"}\n");
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string sent;
  } cases[] = {
      {{}, "", R"({"version":17,"action":"ping"})"},
      {{"--action", "session_status", "--task-id", "s1"}, "",
       R"({"version":17,"action":"session_status","taskId":"s1","sessionId":"s1"})"},
      {{"--action", "session_resize", "--cols", "70000", "--rows", "24"}, "",
       R"({"version":17,"action":"session_resize","cols":4464,"rows":24})"},
      // The payload replaces the options, empty members included.
      {{"--action", "session_resize", "--cols", "120"}, R"({"sessionId":"s1"})",
       R"({"version":17,"action":"session_resize","sessionId":"s1"})"},
      {{"--action", "runtime_list", "--session-id", "s9"}, "not json",
       R"({"version":17,"action":"runtime_list","sessionId":"s9"})"},
      {{"--action", "routing_snapshot"}, R"({"value":{"a":1},"taskId":5})",
       R"({"version":17,"action":"routing_snapshot","value":{"a":1}})"},
      {{"--action", "state_put", "--key", "k"}, "42 trailing", R"({"version":17,"action":"state_put","key":"k","value":42})"},
      // The state value goes as the text it came as, only compacted.
      {{"--action", "state_put", "--key", "k"}, " 2.50\n", R"({"version":17,"action":"state_put","key":"k","value":2.50})"},
      {{"--action", "state_put", "--key", "k"}, "{\"b\":1, \"a\":[1e-7, \"\\u00e9\"]}",
       R"({"version":17,"action":"state_put","key":"k","value":{"b":1,"a":[1e-7,"\u00e9"]}})"},
      {{"--action", "state_get", "--key", "k"}, "ignored", R"({"version":17,"action":"state_get","key":"k"})"},
      {{"--action", "session_start", "--session", R"({"agentId":"a"})"}, "",
       R"({"version":17,"action":"session_start","session":{"agentId":"a"}})"},
      {{"--action", "session_start"}, R"({"session":{"agentId":"b"}})",
       R"({"version":17,"action":"session_start","session":{"agentId":"b"}})"},
      {{"--action", "submit"}, R"({"agentId":"a","operation":"install"})",
       R"({"version":17,"action":"submit","job":{"agentId":"a","operation":"install"}})"},
  };
  for (const auto& c : cases) {
    const RunResult run = task(fakeEndpoint, c.args, c.input);
    EXPECT_EQ(run.exitCode, 0) << c.sent << "\n" << run.err;
    EXPECT_EQ(run.out, "{\"ok\":true,\"value\":\"\\u003c\"}\n") << c.sent;
    EXPECT_EQ(daemon.requests(), std::vector<std::string>{c.sent});
  }
}

TEST_F(TaskModeTest, BadOptionsAndInputEndBeforeAnyRequest) {
  RecordingDaemon daemon(fakeEndpoint, "{\"ok\":true}\n");
  const struct {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string err;  // the whole text, or its beginning when it ends with "..."
  } cases[] = {
      {{"--cols", "wide"}, "", 2, "invalid value \"wide\" for flag -cols: parse error\n..."},
      {{"-h"}, "", 0, "Usage of task:\n..."},
      {{"--action", "runtime_start"}, "not json", 1, "decode runtime request: invalid character 'o' in literal null (expecting 'u')\n"},
      {{"--action", "state_put"}, "1", 1, "state_put requires --key\n"},
      {{"--action", "state_get"}, "", 1, "state_get requires --key\n"},
      {{"--action", "state_put", "--key", "k"}, "", 1, "decode state value: EOF\n"},
      {{"--action", "submit"}, "", 1, "decode task request: EOF\n"},
      {{"--action", "session_start", "--session", "x"}, "", 1,
       "decode session: invalid character 'x' looking for beginning of value\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = task(fakeEndpoint, c.args, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.err << run.err;
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(run.err.starts_with(c.err.substr(0, c.err.size() - 3))) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(daemon.requests().empty()) << c.err;
  }
  const RunResult noEndpoint = task("", {});
  EXPECT_EQ(noEndpoint.exitCode, 1);
  EXPECT_EQ(noEndpoint.err, "usage: orvane-agent task --endpoint <socket-or-pipe> --action <action>\n");
}

// A refusal exits 1 like any failure, and prints the reply it got; a request
// without a reply prints nothing.
TEST_F(TaskModeTest, ARefusalPrintsItsReplyAndExitsOne) {
  RecordingDaemon daemon(fakeEndpoint, "{\"ok\":false,\"error\":\"nope\"}\n");
  const RunResult run = task(fakeEndpoint, {"--action", "list"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "task daemon request: nope\n");
  EXPECT_EQ(run.out, "{\"ok\":false,\"error\":\"nope\"}\n");

  const std::string nowhere = (tmp.path() / "nobody.sock").string();
  const RunResult missing = task(nowhere, {});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "task daemon request: open " + nowhere + ": no such file or directory\n");
  EXPECT_EQ(missing.out, "");
}

// Against the real daemon, reached by name in the test's own runtime folder.
TEST_F(TaskModeTest, TalksToALiveDaemon) {
  const std::string name = "Orvane";
  TestDaemon daemon(ORVANE_AGENT_BIN, tmp);
  daemon.env = env;
  daemon.endpoint = name;
  ASSERT_TRUE(daemon.start());

  RunResult run = task(name, {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "{\"ok\":true}\n");

  run = task(name, {"--action", "state_put", "--key", "desktop.layout"}, R"({"z":[1,2.5,"<b>"],"a":null})");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "{\"ok\":true}\n");
  run = task(name, {"--action", "state_get", "--key", "desktop.layout"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, R"({"ok":true,"value":{"a":null,"z":[1,2.5,"\u003cb\u003e"]}})" "\n");

  // The routing keys keep the text the daemon received (compacted).
  const struct {
    std::string sent;
    std::string stored;
  } exact[] = {
      {"2.50", "2.50"},
      {"1e-7", "1e-7"},
      {R"({"b":1, "a":2})", R"({"b":1,"a":2})"},
      {R"("\u00e9")", R"("\u00e9")"},
  };
  for (const auto& c : exact) {
    const std::string session = R"({"accountId":"acc", "v":)" + c.sent + "}";
    run = task(name, {"--action", "state_put", "--key", "account_auth_session"}, session);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const auto rows = localstore::testing::RawDb(tmp.path() / "state" / "state.db")
                          .rows("SELECT value FROM daemon_kv WHERE key = 'account_auth_session'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], R"({"accountId":"acc","v":)" + c.stored + "}");
  }

  run = task(name, {"--action", "status", "--task-id", "task-0123456789abcdef0123456789abcdef"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "task daemon request: task not found\n");
  EXPECT_EQ(run.out, "{\"ok\":false,\"error\":\"task not found\"}\n");
}

}  // namespace
}  // namespace orvane::testing
