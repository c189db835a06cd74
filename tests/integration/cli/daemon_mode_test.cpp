// The `daemon` mode as the desktop runs it: the real program on a socket of
// the test's own, spoken to by a bare client.

#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "support/raw_client.h"
#include "common/json.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPing = "{\"version\":17,\"action\":\"ping\"}\n";

class DaemonModeTest : public ::testing::Test {
 protected:
  BackgroundProcess* start(const std::string& program = ORVANE_AGENT_BIN, std::vector<std::string> extra = {}) {
    daemon.program = program;
    daemon.start(std::move(extra));
    return &daemon.process();
  }

  json::Value ask(const std::string& request) {
    const auto reply = rawExchange(endpoint, request);
    EXPECT_TRUE(reply.has_value());
    auto value = json::parse(reply.value_or("null"));
    EXPECT_TRUE(value);
    return value.value_or(json::Value());
  }

  TempDir tmp;
  TestDaemon daemon{ORVANE_AGENT_BIN, tmp};
  std::map<std::string, std::string>& env = daemon.env;
  const std::string& endpoint = daemon.endpoint;
  const fs::path& stateDir = daemon.stateDir;
};

TEST_F(DaemonModeTest, ARawClientGetsOneReplyLinePerConnection) {
  start();
  const std::string oversized = "{\"version\":17,\"action\":\"ping\",\"key\":\"" + std::string(2 << 20, 'k') + "\"}\n";
  const struct {
    std::string request;
    std::string reply;
  } cases[] = {
      {kPing, "{\"ok\":true}\n"},
      {"{\"version\":16,\"action\":\"ping\"}\n", "{\"ok\":false,\"error\":\"unsupported task daemon protocol\"}\n"},
      {"{\"version\":17,\"action\":\"pong\"}\n", "{\"ok\":false,\"error\":\"unsupported action\"}\n"},
      // Only the first of two requests on one connection is answered.
      {std::string(kPing) + "{\"version\":17,\"action\":\"pong\"}\n", "{\"ok\":true}\n"},
      {"{\"version\":17,\"action\":\"status\"}\n", "{\"ok\":false,\"error\":\"task not found\"}\n"},
      {"{\"version\":17,\"action\":\"state_get\",\"key\":\"__orvane_protocol_probe\"}\n", "{\"ok\":true}\n"},
      {"{\"version\":17,\"action\":\"session_resize\",\"cols\":70000}\n",
       "{\"ok\":false,\"error\":\"invalid request: json: cannot unmarshal number 70000 into Go value of type "
       "uint16\"}\n"},
      {"{\"version\":17 x}\n",
       "{\"ok\":false,\"error\":\"invalid request: invalid character 'x' after object key:value pair\"}\n"},
      {oversized, "{\"ok\":false,\"error\":\"invalid request: too large: over the limit of 1048576 bytes\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rawExchange(endpoint, c.request), c.reply) << c.request.substr(0, 80);
  }
}

TEST_F(DaemonModeTest, InfoWithoutTheSessionHostBesideTheProgram) {
  const fs::path alone = tmp.path() / "alone";
  fs::create_directories(alone);
  fs::copy_file(ORVANE_AGENT_BIN, alone / "orvane-agent");
  start((alone / "orvane-agent").string());
  const json::Value info = ask("{\"version\":17,\"action\":\"info\"}\n");
  const fs::path self = fs::canonical(alone / "orvane-agent");
  EXPECT_EQ(info.value("ok", false), true);
  EXPECT_EQ(info.value("version", ""), "0.2.152");
  EXPECT_EQ(info.value("executable", ""), self.string());
  EXPECT_EQ(info.value("workerPath", ""), (self.parent_path() / "orvane-session-host").string());
  EXPECT_TRUE(info.value("error", "").starts_with("session host is missing: ")) << info.dump();
}

// The build ships the two programs side by side, as the daemon expects.
TEST_F(DaemonModeTest, TheBuiltProgramFindsItsSessionHost) {
  start();
  const json::Value info = ask("{\"version\":17,\"action\":\"info\"}\n");
  EXPECT_EQ(info.value("workerPath", ""), fs::canonical(ORVANE_SESSION_HOST_BIN).string());
  EXPECT_FALSE(info.contains("error")) << info.dump();
}

TEST_F(DaemonModeTest, InfoWithTheSessionHostBesideTheProgram) {
  const fs::path bin = tmp.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(ORVANE_AGENT_BIN, bin / "orvane-agent");
  writeFile(bin / "orvane-session-host", "#!/bin/sh\n");
  // An empty version option reports the default.
  start((bin / "orvane-agent").string(), {"--version", ""});
  const json::Value info = ask("{\"version\":17,\"action\":\"info\"}\n");
  const fs::path dir = fs::canonical(bin);
  EXPECT_EQ(info.dump(), json::Value({{"ok", true},
                                      {"version", "0.2.152"},
                                      {"startedAt", info.value("startedAt", "")},
                                      {"executable", (dir / "orvane-agent").string()},
                                      {"workerPath", (dir / "orvane-session-host").string()}})
                             .dump());
}

TEST_F(DaemonModeTest, SignalsEndTheDaemonWithStatusZero) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    const auto daemon = start();
    daemon->signal(sig);
    EXPECT_EQ(daemon->wait(10s), 0) << strsignal(sig);
    EXPECT_FALSE(fs::exists(endpoint));
  }
}

TEST_F(DaemonModeTest, TheShutdownActionEndsTheDaemonWhateverItsVersion) {
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"{\"version\":17,\"action\":\"shutdown\"}\n", "{\"ok\":true}\n"},
      {"{\"version\":16,\"action\":\"shutdown\"}\n", "{\"ok\":false,\"error\":\"unsupported task daemon protocol\"}\n"},
  };
  for (const auto& c : cases) {
    const auto daemon = start();
    EXPECT_EQ(rawExchange(endpoint, c.request), c.reply);
    EXPECT_EQ(daemon->wait(10s), 0) << c.request;
  }
}

std::map<std::string, std::string> snapshotFiles(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
  }
  return files;
}

TEST_F(DaemonModeTest, ASecondDaemonOnTheSameEndpointFailsAndChangesNothing) {
  start();
  ASSERT_EQ(rawExchange(endpoint, "{\"version\":17,\"action\":\"state_put\",\"key\":\"k\",\"value\":[1,2]}\n"),
            "{\"ok\":true}\n");
  const auto before = snapshotFiles(stateDir);
  ASSERT_TRUE(before.contains((stateDir / "state.db").string()));

  const RunResult second =
      runProgram({ORVANE_AGENT_BIN, "daemon", "--endpoint", endpoint, "--state-dir", stateDir.string()}, "", env);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, "task daemon failed: create named pipe " + endpoint + ": another daemon is serving it\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(snapshotFiles(stateDir), before);
  EXPECT_EQ(rawExchange(endpoint, kPing), "{\"ok\":true}\n");
}

// Out of descriptors, the daemon keeps its endpoint and accepts again once
// the peers holding them are gone.
TEST_F(DaemonModeTest, SurvivesAConnectionFloodUnderALowDescriptorLimit) {
  BackgroundProcess* daemonProcess = start();
  const auto limited = runProgram({"prlimit", "--pid", std::to_string(daemonProcess->pid()), "--nofile=64:64"});
  ASSERT_EQ(limited.exitCode, 0) << limited.err;
  for (int round = 0; round < 5; ++round) {
    std::vector<UniqueFd> flood;
    for (int i = 0; i < 220; ++i) {
      if (UniqueFd fd = connectUnix(endpoint)) flood.push_back(std::move(fd));
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_FALSE(daemonProcess->wait(0ms)) << "the daemon ended under the flood";
  EXPECT_TRUE(waitForDaemon(endpoint));
  EXPECT_EQ(rawExchange(endpoint, kPing), "{\"ok\":true}\n");
}

TEST_F(DaemonModeTest, MissingOptionsPrintTheirUsageLine) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{}, "usage: orvane-agent daemon --config <file> OR --endpoint <socket-or-pipe> --state-dir <directory>\n"},
      {{"--endpoint", endpoint}, "usage: orvane-agent daemon --endpoint <socket-or-pipe> --state-dir <directory>\n"},
      {{"--state-dir", stateDir.string()},
       "usage: orvane-agent daemon --endpoint <socket-or-pipe> --state-dir <directory>\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ORVANE_AGENT_BIN, "daemon"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult run = runProgram(argv, "", env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(fs::exists(stateDir));
}

// A client running as uid and gid 65534 in a child process. Exit codes: 0
// answered, 1 could not connect, 2 connected and closed without an answer.
int pingAsNobody(const std::string& socketPath, bool keepFileAccess) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    if (keepFileAccess && ::prctl(PR_SET_KEEPCAPS, 1) != 0) _exit(10);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      _exit(11);
    if (keepFileAccess) {
      // Past the folder's permission bits, so that only the peer check stands.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
      if (::syscall(SYS_capset, &header, data) != 0) _exit(12);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(1);
    (void)::send(fd, kPing, std::strlen(kPing), MSG_NOSIGNAL);
    char buffer[64];
    _exit(::read(fd, buffer, sizeof buffer) > 0 ? 0 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DaemonModeTest, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  start();
  const int plain = pingAsNobody(endpoint, false);
  const int pastFolder = pingAsNobody(endpoint, true);
  if (plain >= 10 || pastFolder >= 10) GTEST_SKIP() << "this machine does not let root switch users or keep capabilities";
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(pastFolder, 2);
  EXPECT_EQ(rawExchange(endpoint, kPing), "{\"ok\":true}\n");
}

}  // namespace
}  // namespace orvane::testing
