// The host's shared state and its users (bootstraps, queries, control
// connections, the output reader, supervision) with a fake terminal and fake
// programs, where the real ones cannot show a case.

#include "session_host/host_state.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "session_host/control_server.h"
#include "session_host/output_reader.h"
#include "session_host/supervisor.h"
#include "platform/fd_io.h"
#include "session_host/screen_description.h"
#include "session_host/terminal_screen.h"
#include "support/temp_dir.h"

namespace orvane::session_host {
namespace {

using namespace std::chrono_literals;

struct TerminalRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::string input;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;  // rows, cols
  bool failWrites = false;
  bool blocked = false;  // a program that does not read its input
  int waiting = 0;       // writers held up by it
};

class FakeTerminal final : public TerminalPort {
 public:
  explicit FakeTerminal(std::shared_ptr<TerminalRecord> record) : record_(std::move(record)) {}
  Status write(std::string_view bytes) override {
    std::unique_lock lock(record_->mutex);
    ++record_->waiting;
    record_->changed.notify_all();
    record_->changed.wait(lock, [this] { return !record_->blocked; });
    --record_->waiting;
    if (record_->failWrites) return fail("write failed");
    record_->input += bytes;
    return {};
  }
  Status resize(std::uint16_t rows, std::uint16_t cols) override {
    std::lock_guard lock(record_->mutex);
    record_->sizes.emplace_back(rows, cols);
    return {};
  }

 private:
  std::shared_ptr<TerminalRecord> record_;
};

enum class Op { None, Feed, SetSize, ResetView, Repaint, Cursor };

// A screen model that fails in one operation, and counts the feeds it got.
class FakeScreen final : public ScreenModel {
 public:
  explicit FakeScreen(Op failing, ScreenPosition cursor = {}) : failing_(failing), cursor_(cursor) {}
  Status feed(std::string_view) override {
    ++feeds;
    return result(Op::Feed);
  }
  Status setSize(std::uint16_t, std::uint16_t) override { return result(Op::SetSize); }
  Status resetView() override { return result(Op::ResetView); }
  Status appendRepaint(std::string& out) override {
    out += "REPAINT";
    return result(Op::Repaint);
  }
  Result<ScreenPosition> cursor() override {
    if (failing_ == Op::Cursor) return fail("cursor failed");
    return cursor_;
  }
  int feeds = 0;

 private:
  Status result(Op op) const {
    if (op == failing_) return fail("screen failed");
    return {};
  }
  Op failing_;
  ScreenPosition cursor_;
};

struct Host {
  std::shared_ptr<TerminalRecord> terminal = std::make_shared<TerminalRecord>();
  std::unique_ptr<HostState> state;

  explicit Host(std::unique_ptr<ScreenModel> screen = nullptr, std::string token = "tok") {
    if (!screen) screen = std::move(*TerminalScreen::create(24, 80, 1000));
    HostFields fields;
    fields.screen = std::move(screen);
    fields.token = std::move(token);
    state = std::make_unique<HostState>(std::move(fields), std::make_unique<FakeTerminal>(terminal));
  }
  // Records output as the reader does, without a terminal.
  void output(std::string_view bytes) {
    const auto guard = state->lock();
    if (guard->screenOk && !guard->screen->feed(bytes)) guard->screenOk = false;
    guard->history.append(bytes);
  }
  void markUnusable() {
    try {
      const auto guard = state->lock();
      throw std::runtime_error("failed part-way");
    } catch (const std::runtime_error&) {
    }
  }
  std::string input() {
    std::lock_guard lock(terminal->mutex);
    return terminal->input;
  }
};

void sendText(int fd, std::string_view data) {
  ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
}

std::pair<UniqueFd, UniqueFd> socketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Reads until `done` holds for what arrived, the peer closes, or 5 s pass.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done,
                      std::chrono::milliseconds limit = 5s) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(got)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string readToEnd(int fd) {
  return readUntil(fd, [](const std::string&) { return false; });
}

struct Exchange {
  std::string reply;
  UniqueFd client;  // still open, for live output
};

// Runs one connection: sends `data` (and ends the client's sending unless
// `keepSending`), waits for the connection's thread and returns what came back
// before it ended.
Exchange converse(Host& host, const std::string& data, bool keepSending = false, ConnectionLimits limits = {}) {
  auto [server, client] = socketPair();
  std::thread connection(
      [&host, fd = std::move(server), limits]() mutable { handleControlConnection(*host.state, std::move(fd), limits); });
  if (!data.empty()) {
    EXPECT_EQ(::send(client.get(), data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  }
  if (!keepSending) ::shutdown(client.get(), SHUT_WR);
  connection.join();
  // Whatever the connection wrote is already in the client's buffer.
  std::string reply;
  char buffer[65536];
  ssize_t n;
  while ((n = ::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  return {reply, std::move(client)};
}

TEST(HostStateGuard, MarksTheStateWhenItsScopeUnwindsByAnException) {
  Host host;
  {
    const auto guard = host.state->lock();
    try {
      throw std::runtime_error("contained inside the scope");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_TRUE(host.state->lock().usable());
  host.markUnusable();
  EXPECT_FALSE(host.state->lock().usable());
}

TEST(Bootstrap, GivesAFreshTerminalTheProgramsState) {
  Host host;
  host.output("main\x1b[?1049h\x1b[31mRED\x1b[?25l\x1b[?2004h");
  const std::string bootstrap = renderScreenBootstrap(*host.state->lock());
  auto client = std::move(*TerminalScreen::create(24, 80, 1000));
  ASSERT_TRUE(client->feed(bootstrap));
  const auto guard = host.state->lock();
  EXPECT_TRUE(guard->screenOk);
  EXPECT_EQ(screen_text::describeTerminal(*client),
            screen_text::describeTerminal(static_cast<const TerminalScreen&>(*guard->screen)));
}

TEST(Bootstrap, ReplaysTheHistoryOnceTheScreenModelFails) {
  for (const Op failing : {Op::ResetView, Op::Repaint}) {
    Host host(std::make_unique<FakeScreen>(failing));
    host.output("first ");
    host.output("second");
    const auto guard = host.state->lock();
    EXPECT_EQ(renderScreenBootstrap(*guard), "\x1b[2J\x1b[Hfirst second") << static_cast<int>(failing);
    EXPECT_FALSE(guard->screenOk);
    EXPECT_EQ(replayHistoryBootstrap(*guard), "\x1b[2J\x1b[Hfirst second");
  }
}

TEST(TerminalQueryAnswers, UseTheScreenCursorOnlyWhileNobodyIsAttached) {
  Host host;
  host.output(std::string(79, 'x'));  // cursor at row 0, column 79
  {
    const auto guard = host.state->lock();
    answerTerminalQueries(*host.state, *guard, "\x1b[6n");
  }
  EXPECT_EQ(host.input(), "\x1b[1;80R");

  // ESC[6 waits for its n; an attached client then takes over the answering.
  {
    const auto guard = host.state->lock();
    answerTerminalQueries(*host.state, *guard, "\x1b[6");
    EXPECT_EQ(guard->pendingQuery, "\x1b[6");
    auto [a, b] = socketPair();
    guard->clients.push_back(std::move(a));
    answerTerminalQueries(*host.state, *guard, "n\x1b[6n");
    EXPECT_EQ(guard->pendingQuery, "");
  }
  EXPECT_EQ(host.input(), "\x1b[1;80R");
}

TEST(TerminalQueryAnswers, ReportOneOneWithoutAScreenAndSaturateLargePositions) {
  Host failed(std::make_unique<FakeScreen>(Op::Feed, ScreenPosition{5, 5}));
  failed.output("x");
  {
    const auto guard = failed.state->lock();
    ASSERT_FALSE(guard->screenOk);
    answerTerminalQueries(*failed.state, *guard, "\x1b[6n");
  }
  EXPECT_EQ(failed.input(), "\x1b[1;1R");

  Host large(std::make_unique<FakeScreen>(Op::None, ScreenPosition{70000, 65534}));
  answerTerminalQueries(*large.state, *large.state->lock(), "\x1b[6n");
  EXPECT_EQ(large.input(), "\x1b[65535;65535R");
}

TEST(ControlConnection, ClosesWithoutAReplyUnlessProtocolWordAndTokenMatch) {
  ConnectionLimits limits;
  limits.lineDeadline = 200ms;
  const struct {
    std::string name;
    std::string data;
    bool sendEnd;
  } cases[] = {
      {"lower-case protocol word", "orvane tok POLL\n", true},
      {"wrong token", "ORVANE tik POLL\n", true},
      {"token prefix", "ORVANE to POLL\n", true},
      {"no token", "ORVANE\n", true},
      {"empty connection", "", true},
      {"not UTF-8", "ORVANE tok POLL \xff\n", true},
      {"longer than 8 KiB", "ORVANE tok POLL " + std::string(9000, '1') + "\n", true},
      {"no line before the deadline", "ORVANE tok POLL", false},
  };
  for (const auto& c : cases) {
    Host host;
    host.output("secret output");
    const auto start = std::chrono::steady_clock::now();
    const auto result = converse(host, c.data, !c.sendEnd, limits);
    EXPECT_EQ(result.reply, "") << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
    EXPECT_EQ(host.input(), "") << c.name;
  }
}

TEST(ControlConnection, TokenWithWhiteSpaceNeverMatches) {
  Host host(nullptr, "two words");
  EXPECT_EQ(converse(host, "ORVANE two words POLL\n").reply, "");
}

TEST(ControlConnection, PollRepliesWithTheRetainedOutputFromTheCursor) {
  Host host;
  host.output("hello ");
  host.output("world");
  const struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"ORVANE tok POLL\n", "{\"cursor\":11,\"exited\":false,\"output\":\"aGVsbG8gd29ybGQ=\"}\n"},
      {"ORVANE tok POLL abc\n", "{\"cursor\":11,\"exited\":false,\"output\":\"aGVsbG8gd29ybGQ=\"}\n"},
      {"ORVANE tok POLL 6\n", "{\"cursor\":11,\"exited\":false,\"output\":\"d29ybGQ=\"}\n"},
      {"ORVANE tok POLL 11\n", "{\"cursor\":11,\"exited\":false,\"output\":\"\"}\n"},
      {"ORVANE tok POLL 99\n", "{\"cursor\":11,\"exited\":false,\"output\":\"\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(converse(host, c.line).reply, c.reply) << c.line;
}

TEST(ControlConnection, StopResizeAndInputReachTheProgram) {
  Host host;
  EXPECT_EQ(converse(host, "ORVANE tok STOP\n").reply, "");
  EXPECT_TRUE(host.state->lock()->stopRequested);
  EXPECT_EQ(converse(host, "ORVANE tok STOP\n").reply, "");
  EXPECT_EQ(host.input(), "\x03\x03");

  const struct {
    std::string line;
    std::uint16_t rows;
    std::uint16_t cols;
  } sizes[] = {
      {"ORVANE tok RESIZE 100\n", 40, 100},
      {"ORVANE tok RESIZE x y\n", 40, 120},
      {"ORVANE tok RESIZE 90 30\n", 30, 90},
      {"ORVANE tok RESIZE 0 0\n", 0, 0},
  };
  for (const auto& c : sizes) {
    EXPECT_EQ(converse(host, c.line).reply, "");
    const auto guard = host.state->lock();
    EXPECT_EQ(guard->rows, c.rows) << c.line;
    EXPECT_EQ(guard->cols, c.cols) << c.line;
    EXPECT_TRUE(guard->screenOk);
    std::lock_guard lock(host.terminal->mutex);
    EXPECT_EQ(host.terminal->sizes.back(), std::make_pair(c.rows, c.cols)) << c.line;
  }

  // Bytes that came in the same packet as the line are input too.
  EXPECT_EQ(converse(host, "ORVANE tok INPUT\nabc").reply, "");
  EXPECT_EQ(host.input(), "\x03\x03" "abc");
}

TEST(ControlConnection, InputTheProgramDoesNotReadHoldsUpOnlyItsWriters) {
  Host host;
  host.terminal->blocked = true;
  auto [server, client] = socketPair();
  std::thread input([&host, fd = std::move(server)]() mutable { handleControlConnection(*host.state, std::move(fd)); });
  sendText(client.get(), "ORVANE tok INPUT\npasted text");
  {
    std::unique_lock lock(host.terminal->mutex);
    ASSERT_TRUE(host.terminal->changed.wait_for(lock, 5s, [&] { return host.terminal->waiting == 1; }));
  }
  // Output, polls and query answers go on meanwhile; the answers wait for the chunk.
  host.output("more output");
  EXPECT_EQ(converse(host, "ORVANE tok POLL 0\n").reply,
            "{\"cursor\":11,\"exited\":false,\"output\":\"bW9yZSBvdXRwdXQ=\"}\n");
  answerTerminalQueries(*host.state, *host.state->lock(), "\x1b[6n");
  EXPECT_EQ(host.state->lock()->pendingReplies, "\x1b[1;12R");
  {
    std::lock_guard lock(host.terminal->mutex);
    host.terminal->blocked = false;
    host.terminal->changed.notify_all();
  }
  ::shutdown(client.get(), SHUT_WR);
  input.join();
  EXPECT_EQ(host.input(), "pasted text\x1b[1;12R");
  EXPECT_EQ(host.state->lock()->pendingReplies, "");
}

TEST(ControlConnection, ResizeFailureOfTheScreenModelFallsBackToTheReplay) {
  Host host(std::make_unique<FakeScreen>(Op::SetSize));
  host.output("out");
  converse(host, "ORVANE tok RESIZE 100 30\n");
  const auto guard = host.state->lock();
  EXPECT_FALSE(guard->screenOk);
  EXPECT_EQ(guard->cols, 100);
  EXPECT_EQ(renderScreenBootstrap(*guard), "\x1b[2J\x1b[Hout");
}

TEST(ControlConnection, SnapshotCarriesTheRepaintAndTheCursorAfterIt) {
  Host host;
  host.output("\x1b[?1049h\x1b[31mRED");
  const auto reply = converse(host, "ORVANE tok SNAPSHOT\n").reply;
  {
    const auto guard = host.state->lock();
    EXPECT_EQ(reply, snapshotReply(renderScreenBootstrap(*guard), 120, 16, false, 40));
    guard->exited = true;
  }
  // A program that has ended still has its last screen.
  EXPECT_TRUE(converse(host, "ORVANE tok SNAPSHOT\n").reply.ends_with(",\"exited\":true,\"rows\":40}\n"));
}

TEST(ControlConnection, StreamRepliesThenRegistersForLiveOutput) {
  Host host;
  host.output("0123456789");
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {"ORVANE tok STREAM\n", "{\"cursor\":10,\"gap\":false,\"ok\":true}\n0123456789"},
      {"ORVANE tok STREAM 4\n", "{\"cursor\":10,\"gap\":false,\"ok\":true}\n456789"},
      {"ORVANE tok STREAM 10\n", "{\"cursor\":10,\"gap\":false,\"ok\":true}\n"},
      {"ORVANE tok STREAM 50\n", "{\"cursor\":10,\"gap\":false,\"ok\":true}\n"},
  };
  std::vector<UniqueFd> clients;
  for (const auto& c : cases) {
    auto result = converse(host, c.line);
    EXPECT_EQ(result.reply, c.expected) << c.line;
    clients.push_back(std::move(result.client));
  }
  EXPECT_EQ(host.state->lock()->clients.size(), 4u);
}

TEST(ControlConnection, StreamFromBeforeTheHistoryIsAGap) {
  Host host;
  for (int i = 0; i < 17; ++i) host.output(std::string(8192, 'x'));
  EXPECT_EQ(converse(host, "ORVANE tok STREAM 8191\n").reply,
            "{\"cursor\":139264,\"earliest\":8192,\"gap\":true,\"ok\":false}\n");
  EXPECT_TRUE(host.state->lock()->clients.empty());
  EXPECT_EQ(converse(host, "ORVANE tok STREAM 8192\n").reply.size(),
            std::string("{\"cursor\":139264,\"gap\":false,\"ok\":true}\n").size() + 131072);
}

TEST(ControlConnection, PlainAttachSendsTheRepaintRegistersAndForwardsInput) {
  for (const std::string word : {"", " ATTACH", " poll 5"}) {
    Host host;
    host.output("shown");
    const auto result = converse(host, "ORVANE tok" + word + "\ntyped");
    EXPECT_EQ(result.reply, renderScreenBootstrap(*host.state->lock())) << word;
    EXPECT_EQ(host.input(), "typed") << word;
    EXPECT_EQ(host.state->lock()->clients.size(), 1u) << word;
  }
}

TEST(ControlConnection, UnusableStateLeavesEveryAcceptedCommandWithoutEffect) {
  const struct {
    std::string line;
    std::string input;
    std::string reply;
  } cases[] = {
      {"ORVANE tok STOP", "", ""},
      {"ORVANE tok RESIZE 10 10", "", ""},
      {"ORVANE tok POLL 7", "", "{\"cursor\":7,\"exited\":true,\"output\":\"\"}\n"},
      {"ORVANE tok INPUT", "abc", ""},
      {"ORVANE tok STREAM 0", "", ""},
      {"ORVANE tok SNAPSHOT", "", "{\"error\":\"terminal state unavailable\"}\n"},
      {"ORVANE tok", "typed", ""},  // plain attach: input is read and dropped
  };
  for (const auto& c : cases) {
    Host host;
    host.output("out");
    host.markUnusable();
    auto [server, client] = socketPair();
    ::send(client.get(), c.input.data(), c.input.size(), MSG_NOSIGNAL);
    ::shutdown(client.get(), SHUT_WR);
    ConnectionReader reader(server.get());
    serveCommand(*host.state, *parseControlLine(c.line), server.get(), reader, ConnectionLimits{});
    server.reset();
    EXPECT_EQ(readToEnd(client.get()), c.reply) << c.line;
    EXPECT_EQ(host.input(), "") << c.line;
    const auto guard = host.state->lock();
    EXPECT_FALSE(guard->stopRequested) << c.line;
    EXPECT_EQ(guard->cols, 120) << c.line;
    EXPECT_TRUE(guard->clients.empty()) << c.line;
    std::lock_guard lock(host.terminal->mutex);
    EXPECT_TRUE(host.terminal->sizes.empty()) << c.line;
  }
}

TEST(ControlConnection, UnusableStateAcceptsNoToken) {
  Host host;
  host.markUnusable();
  for (const std::string line : {"ORVANE tok POLL 7\n", "ORVANE tok SNAPSHOT\n", "ORVANE tok\n"})
    EXPECT_EQ(converse(host, line).reply, "") << line;
}

TEST(Broadcast, DropsClientsWhoseWriteFailsAndKeepsTheOrderOfTheOthers) {
  auto [a, aPeer] = socketPair();
  auto [b, bPeer] = socketPair();
  auto [c, cPeer] = socketPair();
  bPeer.reset();
  const int aFd = a.get();
  const int cFd = c.get();
  std::vector<UniqueFd> clients;
  clients.push_back(std::move(a));
  clients.push_back(std::move(b));
  clients.push_back(std::move(c));
  const auto survivors = broadcastOutput(std::move(clients), "chunk");
  ASSERT_EQ(survivors.size(), 2u);
  EXPECT_EQ(survivors[0].get(), aFd);
  EXPECT_EQ(survivors[1].get(), cFd);
  EXPECT_EQ(readUntil(aPeer.get(), [](const std::string& s) { return s.size() >= 5; }), "chunk");
}

TEST(Broadcast, DropsAClientThatDoesNotTakeTheChunkWithinItsSendLimit) {
  auto [slow, slowPeer] = socketPair();
  ASSERT_TRUE(platform::setSendTimeout(slow.get(), 100ms));
  std::vector<UniqueFd> clients;
  clients.push_back(std::move(slow));
  const auto start = std::chrono::steady_clock::now();
  // Far more than a socket buffer, and nobody reads.
  clients = broadcastOutput(std::move(clients), std::string(8 << 20, 'x'));
  EXPECT_TRUE(clients.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The output reader fed through a socket pair standing in for the terminal.
struct Reader {
  Host host;
  UniqueFd program;  // the program's side: what it writes is output
  UniqueFd finish{::eventfd(0, EFD_CLOEXEC)};
  std::thread thread;

  explicit Reader(UniqueFd logFile = {}) {
    auto [pty, programSide] = socketPair();
    program = std::move(programSide);
    host.state->lock()->logFile = std::move(logFile);
    thread = std::thread([this, fd = std::move(pty)] { pumpPtyOutput(fd.get(), *host.state, finish.get(), 100ms); });
  }
  ~Reader() {
    program.reset();
    if (thread.joinable()) thread.join();
  }
  void print(std::string_view bytes) { ASSERT_EQ(::send(program.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  bool waitForOffset(std::uint64_t offset) {
    for (int i = 0; i < 500; ++i) {
      if (host.state->lock()->history.nextOffset() >= offset) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::string waitForInput(std::size_t size) {
    for (int i = 0; i < 500 && host.input().size() < size; ++i) std::this_thread::sleep_for(10ms);
    return host.input();
  }
};

TEST(OutputReader, RecordsLogsAndAnswersQueriesWhileNobodyIsAttached) {
  testing::TempDir dir;
  UniqueFd log(::open((dir / "raw.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  Reader reader(std::move(log));
  reader.print("abc\x1b[6");
  ASSERT_TRUE(reader.waitForOffset(6));
  EXPECT_EQ(reader.host.input(), "");
  reader.print("n");
  EXPECT_EQ(reader.waitForInput(6), "\x1b[1;4R");
  reader.print("\x1b[5n\x1b[c");
  EXPECT_EQ(reader.waitForInput(17), "\x1b[1;4R\x1b[0n\x1b[?1;2c");
  ASSERT_TRUE(reader.waitForOffset(14));
  EXPECT_EQ(testing::readFile(dir / "raw.log"), "abc\x1b[6n\x1b[5n\x1b[c");
  EXPECT_EQ(reader.host.state->lock()->history.collectSince(0), "abc\x1b[6n\x1b[5n\x1b[c");
}

TEST(OutputReader, SendsLiveOutputToClientsAndLeavesQueriesToThem) {
  Reader reader;
  auto [client, peer] = socketPair();
  reader.host.state->lock()->clients.push_back(std::move(client));
  reader.print("live\x1b[6n");
  EXPECT_EQ(readUntil(peer.get(), [](const std::string& s) { return s.size() >= 8; }), "live\x1b[6n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(reader.host.input(), "");

  // A client that went away stays registered until a write to it fails; the
  // chunk whose write failed is then answered.
  peer.reset();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader.host.state->lock()->clients.size(), 1u);
  reader.print("\x1b[6n");
  EXPECT_EQ(reader.waitForInput(1), "\x1b[1;5R");
  EXPECT_TRUE(reader.host.state->lock()->clients.empty());
}

// Reads taken together for the clients stay single reads in the history.
TEST(OutputReader, ABurstReachesAClientWholeAndStaysReadSizedChunksInTheHistory) {
  Reader reader;
  auto [client, peer] = socketPair();
  reader.host.state->lock()->clients.push_back(std::move(client));
  std::string burst;
  for (int i = 0; burst.size() < 100'000; ++i) burst += std::to_string(i) + "\r\n";
  reader.print(burst);
  EXPECT_EQ(readUntil(peer.get(), [&](const std::string& s) { return s.size() >= burst.size(); }), burst);
  const auto guard = reader.host.state->lock();
  std::uint64_t next = 0;
  for (const auto& chunk : guard->history.chunks()) {
    EXPECT_EQ(chunk.start, next);
    EXPECT_GE(chunk.bytes.size(), 1u);
    EXPECT_LE(chunk.bytes.size(), 8192u);
    next += chunk.bytes.size();
  }
  EXPECT_EQ(next, burst.size());
}

TEST(OutputReader, SetsExitedAtTheEndOfOutput) {
  Reader reader;
  reader.print("bye");
  reader.program.reset();
  reader.thread.join();
  const auto guard = reader.host.state->lock();
  EXPECT_TRUE(guard->exited);
  EXPECT_EQ(guard->history.nextOffset(), 3u);
}

TEST(OutputReader, StopsAfterTheProgramEndsEvenIfTheTerminalStaysOpen) {
  Reader reader;
  reader.print("last words");
  ASSERT_TRUE(reader.waitForOffset(10));
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(reader.finish.get(), &one, sizeof one), 8);
  reader.thread.join();  // the program side is still open
  EXPECT_TRUE(reader.host.state->lock()->exited);
}

TEST(OutputReader, EndsOnAnUnusableStateAndClosesTheClientsItHeld) {
  Reader reader;
  reader.host.markUnusable();
  reader.print("dropped");
  reader.thread.join();
  EXPECT_FALSE(reader.host.state->lock()->exited);
  EXPECT_EQ(reader.host.state->lock()->history.nextOffset(), 0u);
}

// A program whose life the test scripts.
class ScriptedProgram final : public ProgramHandle {
 public:
  std::deque<Result<std::optional<int>>> checks;  // answers to tryWait, the last one repeats
  bool killWorks = true;
  bool waitWorks = true;
  int kills = 0;
  int exitCode = 0;

  Result<std::optional<int>> tryWait() override {
    auto answer = checks.front();
    if (checks.size() > 1) checks.pop_front();
    return answer;
  }
  Result<int> wait() override {
    if (!waitWorks) return fail("wait failed");
    return exitCode;
  }
  Status killTree() override {
    ++kills;
    if (!killWorks) return fail("tree kill failed");
    return {};
  }
};

struct SupervisionRun {
  int status;
  int sleeps;
  int retryLines;
  bool exited;
  int kills;
};

SupervisionRun supervise(Host& host, ScriptedProgram& program, std::function<void(int)> onSleep = nullptr) {
  int sleeps = 0;
  int retries = 0;
  SupervisionTiming timing;
  timing.sleep = [&](std::chrono::milliseconds) {
    if (onSleep) onSleep(sleeps);
    ++sleeps;
  };
  timing.writeError = [&](std::string_view text) {
    EXPECT_EQ(text, kRetryLine);
    ++retries;
  };
  const int status = superviseProgram(*host.state, program, timing);
  const auto guard = host.state->lock();
  const bool exited = guard.usable() && guard->exited;
  return {status, sleeps, retries, exited, program.kills};
}

using Checks = std::deque<Result<std::optional<int>>>;
Result<std::optional<int>> running() { return std::optional<int>(); }
Result<std::optional<int>> ended(int code) { return std::optional<int>(code); }
Result<std::optional<int>> unreadable() { return fail("no such process"); }

TEST(Supervision, ExitStatusFollowsHowTheProgramEnded) {
  const struct {
    std::string name;
    Checks checks;
    int status;
    bool exited;
  } cases[] = {
      {"exit code passes through", {running(), running(), ended(3)}, 3, true},
      {"zero", {ended(0)}, 0, true},
      {"signalled program", {ended(128 + 15)}, 143, true},
      {"largest code", {ended(0x7FFFFFFF)}, 0x7FFFFFFF, true},
      {"unreadable state", {running(), unreadable()}, 1, false},
  };
  for (const auto& c : cases) {
    Host host;
    ScriptedProgram program;
    program.checks = c.checks;
    const auto run = supervise(host, program);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.exited, c.exited) << c.name;
    EXPECT_EQ(run.kills, 0) << c.name;
  }
}

TEST(Supervision, StopEndsTheTreeAndExitsZeroWhateverTheProgramsCode) {
  Host host;
  ScriptedProgram program;
  program.checks = {running()};
  program.exitCode = 137;
  const auto run = supervise(host, program, [&host](int sleeps) {
    if (sleeps == 2) host.state->lock()->stopRequested = true;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.kills, 1);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.retryLines, 0);
}

TEST(Supervision, RetriesWhileTheTreeKillFailsUntilTheProgramEnds) {
  Host host;
  host.state->lock()->stopRequested = true;
  ScriptedProgram program;
  program.killWorks = false;
  program.checks = {running(), unreadable(), running(), ended(9)};
  const auto run = supervise(host, program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.retryLines, 3);
  EXPECT_EQ(run.kills, 4);
  EXPECT_TRUE(run.exited);
}

TEST(Supervision, ProgramAlreadyEndedWhenStopArrivesExitsZeroWithoutRetry) {
  Host host;
  host.state->lock()->stopRequested = true;
  ScriptedProgram program;
  program.exitCode = 5;  // the tree kill of an ended program succeeds; the wait collects it
  program.checks = {ended(5)};
  const auto run = supervise(host, program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.retryLines, 0);
}

TEST(Supervision, AFailedWaitAfterTheTreeKillTriesAgainWithoutTheRetryLine) {
  Host host;
  host.state->lock()->stopRequested = true;
  ScriptedProgram program;
  program.waitWorks = false;
  program.checks = {running()};
  const auto run = supervise(host, program, [&program](int sleeps) {
    if (sleeps == 0) program.waitWorks = true;
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.kills, 2);
  EXPECT_EQ(run.retryLines, 0);
}

TEST(Supervision, UnusableStateActsAsAStopAndRecordsNothing) {
  Host host;
  host.markUnusable();
  ScriptedProgram program;
  program.checks = {running()};
  const auto run = supervise(host, program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.kills, 1);
  EXPECT_FALSE(host.state->lock().usable());
}

}  // namespace
}  // namespace orvane::session_host
