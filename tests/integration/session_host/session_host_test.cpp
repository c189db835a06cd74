// The real orvane-session-host with real programs in its terminal.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/encoding.h"
#include "common/json.h"
#include "platform/unique_fd.h"
#include "platform/process_info.h"
#include "session_host/screen_size.h"
#include "session_host/tmux_panes.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::session_host {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHost = ORVANE_SESSION_HOST_BIN;
const std::string kToken = "test-token";

std::string jsonText(const std::vector<std::string>& strings) {
  json::Value array = json::Value::array();
  for (const auto& s : strings) array.push_back(s);
  return json::marshal(array);
}

UniqueFd connectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until `done` holds, the peer closes, or the time is up.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 10s) {
  std::string got;
  const auto deadline = Clock::now() + limit;
  while (!done(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// VmRSS of a process, in bytes.
std::size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

std::map<std::string, std::string> environmentWithout(const testing::TempDir& dir, std::initializer_list<const char*> names) {
  auto env = dir.childEnvironment();
  for (const char* name : names) env.erase(name);
  return env;
}

// A host running `script` in bash, with its hello line read.
class Host {
 public:
  // `prefix` runs the host through another program (e.g. prlimit).
  explicit Host(const std::string& script, std::vector<std::string> extra = {},
                std::optional<std::map<std::string, std::string>> env = std::nullopt,
                std::vector<std::string> prefix = {})
      : process_(arguments(script, std::move(extra), std::move(prefix)), options(std::move(env))) {
    const auto line = process_.readLine(10s);
    if (!line) {
      ADD_FAILURE() << "no hello line";
      return;
    }
    hello_ = *line;
    const auto colon = hello_.find("127.0.0.1:");
    if (colon != std::string::npos) port_ = static_cast<std::uint16_t>(std::stoi(hello_.substr(colon + 10)));
  }

  const std::string& hello() const { return hello_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  testing::BackgroundProcess& process() { return process_; }

  // One exchange: the line, then everything until the host closes.
  std::string request(const std::string& line) {
    UniqueFd fd = connectTo(port_);
    if (!fd) return {};
    sendAll(fd.get(), line);
    return readUntil(fd.get(), [](const std::string&) { return false; });
  }
  UniqueFd open(const std::string& line) {
    UniqueFd fd = connectTo(port_);
    if (fd) sendAll(fd.get(), line);
    return fd;
  }

  struct Poll {
    std::uint64_t cursor = 0;
    bool exited = false;
    std::string output;
  };
  Poll poll(std::uint64_t cursor = 0) {
    const std::string reply = request(command("POLL " + std::to_string(cursor)));
    const auto value = json::parse(reply);
    if (!value) {
      ADD_FAILURE() << "POLL reply " << reply;
      return {};
    }
    return {(*value)["cursor"].get<std::uint64_t>(), (*value)["exited"].get<bool>(),
            *encoding::base64StdDecode((*value)["output"].get<std::string>())};
  }
  // Polls until the retained output holds `part`.
  std::string waitForOutput(std::string_view part, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    std::string output;
    while (Clock::now() < deadline) {
      output = poll().output;
      if (contains(output, part)) return output;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "output never held " << part << "; it holds: " << output;
    return output;
  }
  void waitForCursor(std::uint64_t cursor) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && poll(UINT64_MAX).cursor < cursor) std::this_thread::sleep_for(20ms);
  }
  void input(const std::string& bytes) {
    UniqueFd fd = open(command("INPUT") + bytes);
    ::shutdown(fd.get(), SHUT_WR);
    // The host closes once it has forwarded everything.
    readUntil(fd.get(), [](const std::string&) { return false; });
  }
  static std::string command(const std::string& words) { return "ORVANE " + kToken + " " + words + "\n"; }

 private:
  static std::vector<std::string> arguments(const std::string& script, std::vector<std::string> extra,
                                            std::vector<std::string> prefix) {
    std::vector<std::string> args = {kHost, "--program", "/bin/bash", "--args", jsonText({"-c", script}),
                                     "--token", kToken};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.begin(), prefix.begin(), prefix.end());
    return args;
  }
  static testing::BackgroundProcess::Options options(std::optional<std::map<std::string, std::string>> env) {
    testing::BackgroundProcess::Options o;
    o.env = std::move(env);
    return o;
  }

  testing::BackgroundProcess process_;
  std::string hello_;
  std::uint16_t port_ = 0;
};

TEST(SessionHostStart, WritesExactlyTheHelloLine) {
  testing::TempDir dir;
  const auto run = testing::runProgram({kHost, "--program", "/bin/true", "--token", "t\"k\\n"}, "", dir.childEnvironment());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(\{"address":"127\.0\.0\.1:[0-9]{1,5}","token":"t\\"k\\\\n"\}\n)")))
      << run.out;
}

TEST(SessionHostStart, TakesTheTokenAndEnvironmentFromStandardInput) {
  testing::TempDir dir;
  const std::string out = (dir / "seen").string();
  const auto run = testing::runProgram(
      {kHost, "--program", "/bin/sh", "--args", jsonText({"-c", "printf %s \"$SECRET_FROM_INPUT\" > " + out})},
      "from-stdin\n[[\"SECRET_FROM_INPUT\",\"s3cret\"]]\n", dir.childEnvironment());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(contains(run.out, "\"token\":\"from-stdin\"}\n")) << run.out;
  EXPECT_EQ(testing::readFile(out), "s3cret");
}

TEST(SessionHostStart, EachFailureGivesItsMessageAndStatus101) {
  testing::TempDir dir;
  const std::string gone = (dir / "gone").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{kHost, "--token", "t"}, "--program is required"},
      {{kHost, "--program", "/bin/true"}, "--token is required"},
      {{kHost, "--program", "/bin/true", "--args", "[1]"}, "invalid --args: "},
      {{kHost, "--program", "/bin/true", "--env", "[[\"A\"]]", "--token", "t"}, "invalid --env: "},
      {{kHost, "--program", "/bin/true", "--remove-env", "{}", "--token", "t"}, "invalid --remove-env: "},
      {{kHost, "--program", (dir / "missing").string(), "--token", "t"}, "spawn PTY process"},
      {{kHost, "--program", "no-such-program-anywhere", "--token", "t"}, "spawn PTY process"},
      {{kHost, "--program", "/bin/true", "--token", "t", "--cwd", gone}, "spawn PTY process"},
      {{"/bin/bash", "-c", "mkdir \"$0\" && cd \"$0\" && rmdir \"$0\" && exec \"$1\" --program /bin/true --token t",
        gone, kHost},
       "session working directory is unavailable"},
      {{kHost, "--program", "/bin/true", "--token", "bad\xff"}, ""},
  };
  for (const auto& c : cases) {
    const auto run = testing::runProgram(c.args, "", dir.childEnvironment());
    EXPECT_EQ(run.exitCode, 101) << c.message;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_EQ(run.out, "") << c.message;
  }
}

TEST(SessionHostStart, ProgramGetsItsArgumentsEnvironmentAndDirectory) {
  testing::TempDir dir;
  const std::string script =
      "printf '<%s>' \"$A\" \"${COLORTERM-unset}\" \"$TERM_PROGRAM\" \"${HOME-unset}\" \"$TERM\" \"$PWD\"; read x";
  Host host(script,
            {"--env", "[[\"A\",\"1\"],[\"A\",\"2\"],[\"COLORTERM\",\"24bit\"],[\"TERM_PROGRAM\",\"mine\"]]",
             "--remove-env", "[\"HOME\"]", "--cwd", dir.path().string()},
            environmentWithout(dir, {"TERM"}));
  const std::string expected = "<2><unset><Windows_Terminal><unset><xterm-256color><" + dir.path().string() + ">";
  EXPECT_TRUE(contains(host.waitForOutput(expected), expected));
  host.request(Host::command("STOP"));
  EXPECT_EQ(host.process().wait(10s), 0);
}

TEST(SessionHostStart, ArgumentsReachTheProgramUnchanged) {
  testing::TempDir dir;
  const auto run = testing::runProgram(
      {kHost, "--program", "/usr/bin/printf", "--args", jsonText({"[%s]", "a b", "c\"d", "", "$HOME", "\xe2\x9c\x94"}),
       "--token", "t", "--log-path", (dir / "out.log").string()},
      "", dir.childEnvironment());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(testing::readFile(dir / "out.log"), "[a b][c\"d][][$HOME][\xe2\x9c\x94]");
}

TEST(SessionHostStart, UnwritableLogLeavesTheSessionRunning) {
  testing::TempDir dir;
  const auto run = testing::runProgram(
      {kHost, "--program", "/bin/bash", "--args", jsonText({"-c", "exit 4"}), "--token", "t", "--log-path",
       dir.path().string()},
      "", dir.childEnvironment());
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_TRUE(contains(run.out, "\"address\"")) << run.out;
}

TEST(SessionHostExit, ProgramsExitStatusPassesThrough) {
  testing::TempDir dir;
  const struct {
    std::string script;
    int status;
  } cases[] = {
      {"exit 3", 3},
      {"exit 0", 0},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + 15},
      {"kill -KILL $$", 128 + 9},
  };
  for (const auto& c : cases) {
    const auto run =
        testing::runProgram({kHost, "--program", "/bin/bash", "--args", jsonText({"-c", c.script}), "--token", "t"},
                            "", dir.childEnvironment(), 20s);
    EXPECT_EQ(run.exitCode, c.status) << c.script;
  }
}

std::set<pid_t> sessionMembers(pid_t leader) {
  std::set<pid_t> members;
  for (const auto& p : platform::listProcesses())
    if (p.session == leader) members.insert(p.pid);
  return members;
}

TEST(SessionHostExit, StopEndsATreeThatIgnoresInterruptsAndExitsZero) {
  testing::TempDir dir;
  // Children that ignore SIGINT, one of them orphaned inside the session.
  Host host("trap '' INT; (sleep 1000 &); sleep 1000 & sleep 1000 & printf ready; wait; exit 7", {},
            dir.childEnvironment());
  host.waitForOutput("ready");
  const auto children = platform::descendants(host.pid());
  ASSERT_FALSE(children.empty());
  const pid_t program = children.front();
  std::set<pid_t> tree = sessionMembers(program);
  tree.insert(children.begin(), children.end());
  EXPECT_GE(tree.size(), 4u);

  const auto start = Clock::now();
  EXPECT_EQ(host.request(Host::command("STOP")), "");
  EXPECT_EQ(host.process().wait(10s), 0);
  EXPECT_LT(Clock::now() - start, 5s);
  for (const pid_t pid : tree) EXPECT_FALSE(platform::isProcessAlive(pid)) << pid;
}

TEST(SessionHostProtocol, PollReadsBeforeAtAndAfterTheHistory) {
  testing::TempDir dir;
  Host host("head -c 200000 /dev/zero | tr '\\0' a; read x", {}, dir.childEnvironment());
  host.waitForCursor(200000);

  const auto all = host.poll(0);
  EXPECT_EQ(all.cursor, 200000u);
  EXPECT_FALSE(all.exited);
  EXPECT_LE(all.output.size(), 131072u);
  EXPECT_GT(all.output.size(), 131072u - 8192u);
  EXPECT_EQ(all.output.find_first_not_of('a'), std::string::npos);
  const std::uint64_t earliest = 200000 - all.output.size();

  const struct {
    std::uint64_t cursor;
    std::size_t size;
  } cases[] = {
      {earliest - 1, all.output.size()},  // before the history: all of it, no gap in POLL
      {earliest, all.output.size()},
      {earliest + 100, all.output.size() - 100},
      {199999, 1},
      {200000, 0},
      {300000, 0},
  };
  for (const auto& c : cases) {
    const auto poll = host.poll(c.cursor);
    EXPECT_EQ(poll.cursor, 200000u) << c.cursor;
    EXPECT_EQ(poll.output.size(), c.size) << c.cursor;
  }

  EXPECT_EQ(host.request(Host::command("STREAM " + std::to_string(earliest - 1))),
            "{\"cursor\":200000,\"earliest\":" + std::to_string(earliest) + ",\"gap\":true,\"ok\":false}\n");
  UniqueFd stream = host.open(Host::command("STREAM " + std::to_string(earliest + 5)));
  const std::string ok = "{\"cursor\":200000,\"gap\":false,\"ok\":true}\n";
  const auto got = readUntil(stream.get(), [&](const std::string& s) { return s.size() >= ok.size() + all.output.size() - 5; });
  EXPECT_EQ(got, ok + all.output.substr(5));
  host.request(Host::command("STOP"));
}

TEST(SessionHostProtocol, StreamDeliversTheBootstrapThenLiveOutput) {
  testing::TempDir dir;
  Host host("stty -echo; printf first; read x; printf 'got:%s' \"$x\"; read y", {}, dir.childEnvironment());
  host.waitForOutput("first");
  UniqueFd stream = host.open(Host::command("STREAM 0"));
  const std::string start = "{\"cursor\":5,\"gap\":false,\"ok\":true}\nfirst";
  EXPECT_EQ(readUntil(stream.get(), [&](const std::string& s) { return s.size() >= start.size(); }), start);

  UniqueFd attach = host.open("ORVANE " + kToken + "\n");
  const auto repaint = readUntil(attach.get(), [](const std::string& s) { return contains(s, "\x1b[?25h"); });
  EXPECT_TRUE(repaint.starts_with("\x1b[?1049l")) << repaint;
  EXPECT_TRUE(contains(repaint, "first"));

  host.input("hello\n");
  EXPECT_EQ(readUntil(stream.get(), [](const std::string& s) { return contains(s, "got:hello"); }), "got:hello");
  EXPECT_TRUE(contains(readUntil(attach.get(), [](const std::string& s) { return contains(s, "got:hello"); }), "got:hello"));
  host.input("\n");
  EXPECT_EQ(host.process().wait(10s), 0);
  // The host's exit closes the live connections.
  readUntil(stream.get(), [](const std::string&) { return false; });
}

TEST(SessionHostProtocol, InputFromConcurrentWritersArrivesInOrderPerWriter) {
  testing::TempDir dir;
  const std::string file = (dir / "received").string();
  Host host("stty raw -echo; printf ready; exec cat > " + file, {}, dir.childEnvironment());
  host.waitForOutput("ready");
  constexpr int kWriters = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&host, w] {
      UniqueFd fd = host.open(Host::command("INPUT"));
      for (int i = 0; i < kLines; ++i) sendAll(fd.get(), "w" + std::to_string(w) + " " + std::to_string(i) + "\n");
    });
  for (auto& t : writers) t.join();

  std::vector<std::string> lines;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::istringstream in(testing::readFile(file));
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= kWriters * kLines) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kLines));
  std::vector<int> next(kWriters, 0);
  for (const auto& line : lines) {
    const int w = line[1] - '0';
    ASSERT_EQ(line, "w" + std::to_string(w) + " " + std::to_string(next[w])) << "out of order";
    ++next[w];
  }
  host.request(Host::command("STOP"));
  EXPECT_EQ(host.process().wait(10s), 0);
}

TEST(SessionHostProtocol, InputTheProgramDoesNotReadNeverStopsItsOutput) {
  testing::TempDir dir;
  // 3 MB of output while 1 MB of input waits unread: far beyond what the
  // terminal buffers in either direction.
  Host host("stty raw -echo; sleep 0.3; head -c 3000000 /dev/zero | tr '\\0' a; printf done; sleep 100", {},
            dir.childEnvironment());
  std::thread paste([&host] {
    UniqueFd fd = host.open(Host::command("INPUT"));
    const std::string chunk(65536, 'p');
    for (int i = 0; i < 16; ++i)
      if (::send(fd.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
  });
  host.waitForOutput("done", 30s);
  EXPECT_EQ(host.request(Host::command("STOP")), "");
  EXPECT_EQ(host.process().wait(10s), 0);
  paste.join();
}

TEST(SessionHostProtocol, ResizeIsVisibleToTheProgram) {
  testing::TempDir dir;
  Host host("stty -echo; while read -r x; do printf 'size:%s;' \"$(stty size)\"; done", {}, dir.childEnvironment());
  // The width a huge size is narrowed to depends on the size of a cell.
  const auto capped = [](std::uint16_t cols, std::uint16_t rows) {
    const session_host::ScreenSize size = session_host::capScreenSize(cols, rows);
    return std::make_pair(static_cast<int>(size.rows), static_cast<int>(size.cols));
  };
  const auto widest1000 = capped(65535, 1000).second;
  const auto widest40 = capped(4464, 40).second;
  ASSERT_LT(widest1000, 4464);
  ASSERT_LT(widest40, 4464);
  const struct {
    std::string arguments;
    std::string size;
    int rows;
    int cols;
  } cases[] = {
      {"100 30", "30 100", 30, 100},
      {"100", "40 100", 40, 100},
      {"abc def", "40 120", 40, 120},
      {"+90 +20", "20 90", 20, 90},
      // A huge size is kept to the largest terminal the host models, and
      // narrowed so that one screen holds at most 64 MiB of cells.
      {"65535 65535", "1000 " + std::to_string(widest1000), 1000, widest1000},
      {"5000 5000", "1000 " + std::to_string(widest1000), 1000, widest1000},
      {"4464 40", "40 " + std::to_string(widest40), 40, widest40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.request(Host::command("RESIZE " + c.arguments)), "");
    host.input("\n");
    host.waitForOutput("size:" + c.size + ";");
    const auto snapshot = json::parse(host.request(Host::command("SNAPSHOT")));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ((*snapshot)["rows"].get<int>(), c.rows);
    EXPECT_EQ((*snapshot)["cols"].get<int>(), c.cols);
    host.request(Host::command("POLL 0"));
  }
  EXPECT_LT(residentBytes(host.pid()), 128u << 20);
  host.request(Host::command("STOP"));
}

TEST(SessionHostProtocol, SnapshotRepaintsTheAlternateScreenWithItsColours) {
  testing::TempDir dir;
  Host host("printf '\\033[?1049h\\033[31mRED'; read x", {}, dir.childEnvironment());
  host.waitForOutput("RED");
  const auto reply = host.request(Host::command("SNAPSHOT"));
  const auto snapshot = json::parse(reply);
  ASSERT_TRUE(snapshot) << reply;
  EXPECT_EQ((*snapshot)["cursor"].get<std::uint64_t>(), 16u);
  EXPECT_FALSE((*snapshot)["exited"].get<bool>());
  EXPECT_EQ((*snapshot)["rows"].get<int>(), 40);
  EXPECT_EQ((*snapshot)["cols"].get<int>(), 120);
  const auto bootstrap = *encoding::base64StdDecode((*snapshot)["bootstrap"].get<std::string>());
  // The primary screen first, then the alternate one with its colours.
  EXPECT_TRUE(bootstrap.starts_with("\x1b[?1049l")) << bootstrap;
  EXPECT_TRUE(contains(bootstrap, "\x1b[?1049h"));
  EXPECT_TRUE(contains(bootstrap, "\x1b[31mRED"));
  EXPECT_TRUE(reply.starts_with("{\"bootstrap\":\""));
  host.request(Host::command("STOP"));
}

TEST(SessionHostProtocol, AnswersTerminalQueriesWhileNobodyIsAttached) {
  testing::TempDir dir;
  const struct {
    std::string name;
    std::string query;
    std::string answer;
  } cases[] = {
      {"cursor position", "printf 'ab\\033[6n'", "[[1;3R]"},
      {"cut between reads", "printf 'abc\\033[6'; sleep 0.3; printf 'n'", "[[1;4R]"},
      {"device status", "printf '\\033[5n'", "[[0n]"},
  };
  for (const auto& c : cases) {
    Host host("stty raw -echo; " + c.query + "; IFS= read -r -n 4 -t 5 reply; IFS= read -r -t 1 -N 2 more; printf '[%s]' \"${reply#?}$more\"; read -t 5 x",
              {}, dir.childEnvironment());
    host.waitForOutput(c.answer);
    host.request(Host::command("STOP"));
  }
}

// Peers that never send their control line cannot use up the host's
// descriptors: under a low limit the host still serves the right token.
TEST(SessionHostProtocol, ServesTheTokenAfterAFloodOfSilentConnections) {
  testing::TempDir dir;
  Host host("while :; do sleep 1; done", {}, dir.childEnvironment(), {"prlimit", "--nofile=100:100", "--"});
  ASSERT_NE(host.hello(), "");
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 300; ++i) {
    if (UniqueFd fd = connectTo(host.port())) silent.push_back(std::move(fd));
  }
  std::this_thread::sleep_for(300ms);
  const auto start = Clock::now();
  std::optional<json::Value> reply;
  while (!reply && Clock::now() - start < 5s) {
    if (auto parsed = json::parse(host.request(Host::command("POLL 0")))) reply = std::move(*parsed);
    else std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(reply) << "no answer within 5 s";
  EXPECT_FALSE((*reply)["exited"].get<bool>());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::cout << "answered behind 300 silent connections in " << took.count() << " ms\n";
  EXPECT_LT(took, 1s);
  host.request(Host::command("STOP"));
}

TEST(SessionHostProtocol, WrongTokenGetsNothing) {
  testing::TempDir dir;
  Host host("printf secret; read x", {}, dir.childEnvironment());
  host.waitForOutput("secret");
  EXPECT_EQ(host.request("ORVANE wrong POLL 0\n"), "");
  EXPECT_EQ(host.request("orvane " + kToken + " POLL 0\n"), "");
  host.request(Host::command("STOP"));
}


// printf's format for `bytes`: every byte not plainly printable in octal.
std::string printfFormat(const std::string& bytes) {
  std::string format;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '%' && c != '\'')
      format += static_cast<char>(c);
    else
      format += fmt::format("\\{:03o}", c);
  }
  return format;
}

TEST(SessionHostAttach, RepaintLeavesTheClientInTheProgramsScreenAndModes) {
  REQUIRE_TMUX();
  testing::TempDir dir;
  // Application cursor keys, bracketed paste, mouse reporting, a concealed
  // word, an underline coloured with 58;5;n, and a line filled to its last
  // column (the next glyph must wrap).
  const std::string program =
      "\x1b[?1h\x1b[?2004h\x1b[?1000h\x1b[?1006hlogin: \x1b[8msecret\x1b[28m\n"
      "\x1b[4;58;5;196mnote\x1b[m\n" + std::string(30, '#');
  Host host("printf '" + printfFormat(program) + "'; read x", {"--rows", "8", "--cols", "30"}, dir.childEnvironment());
  // What the program's terminal got (its line feeds now with returns).
  const std::string output = host.waitForOutput(std::string(30, '#'));
  const auto snapshot = json::parse(host.request(Host::command("SNAPSHOT")));
  ASSERT_TRUE(snapshot);
  const std::string bootstrap = *encoding::base64StdDecode((*snapshot)["bootstrap"].get<std::string>());

  // The program's own terminal, and a client that had other things on it
  // and then got the repaint.
  Tmux tmux;
  tmux.show("program", 8, 30, output);
  tmux.show("client", 8, 30, kClientJunk + bootstrap);
  EXPECT_EQ(tmux.state("client"), tmux.state("program"));
  for (const std::string pane : {"program", "client"}) {
    tmux.sendKeys(pane, {"Up"});
    tmux.paste(pane, "pasted");
    tmux.sendKeys(pane, {"-l", "!"});
  }
  const std::string keys = "\x1bOA\x1b[200~pasted\x1b[201~!";
  EXPECT_EQ(tmux.keys("program", keys.size()), keys);
  EXPECT_EQ(tmux.keys("client", keys.size()), keys);
  host.request(Host::command("STOP"));
}

}  // namespace
}  // namespace orvane::session_host
