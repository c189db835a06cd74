#include "agent/installproxy/tunnel_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

namespace orvane::installproxy {
namespace {

using namespace std::chrono_literals;

const Error& normalClosure() {
  static const Error e("websocket: close 1000 (normal)");
  return e;
}

// A scripted worker connection: reads take the queued messages (or errors)
// in order and wait for more; writes are recorded.
class ScriptedSocket : public TunnelSocket {
 public:
  struct Shared {
    std::mutex mu;
    std::condition_variable changed;
    std::deque<Result<TunnelMessage>> incoming;
    std::vector<TunnelMessage> written;
    bool dropped = false;
    int reads = 0;
    bool failWrites = false;
    // Every ping written is answered with a pong.
    bool answerPings = false;
    int pings = 0;
  };
  explicit ScriptedSocket(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Result<TunnelMessage> read(const Context& ctx) override {
    auto wake = ctx.onDone([this] {
      std::lock_guard lock(shared_->mu);
      shared_->changed.notify_all();
    });
    std::unique_lock lock(shared_->mu);
    ++shared_->reads;
    shared_->changed.notify_all();
    shared_->changed.wait(lock, [&] { return !shared_->incoming.empty() || shared_->dropped || ctx.done(); });
    if (shared_->dropped) return fail(errClosed());
    if (shared_->incoming.empty()) return fail(*ctx.err());
    auto next = std::move(shared_->incoming.front());
    shared_->incoming.pop_front();
    return next;
  }
  Status write(const Context& ctx, MessageType type, std::string_view data) override {
    std::lock_guard lock(shared_->mu);
    if (ctx.done()) return fail(*ctx.err());
    if (shared_->dropped || shared_->failWrites) return fail(errClosed());
    shared_->written.push_back({type, std::string(data)});
    if (type == MessageType::text) {
      ++shared_->pings;
      if (shared_->answerPings) shared_->incoming.push_back(TunnelMessage{MessageType::text, R"({"type":"pong"})"});
    }
    shared_->changed.notify_all();
    return {};
  }
  void drop() override {
    std::lock_guard lock(shared_->mu);
    shared_->dropped = true;
    shared_->changed.notify_all();
  }
  bool isNormalClosure(const Error& error) const override { return error.is(normalClosure()); }

 private:
  std::shared_ptr<Shared> shared_;
};

TunnelMessage data(std::string bytes) { return {MessageType::binary, std::move(bytes)}; }
TunnelMessage control(std::string text) { return {MessageType::text, std::move(text)}; }

struct Fixture {
  std::shared_ptr<ScriptedSocket::Shared> shared = std::make_shared<ScriptedSocket::Shared>();
  std::atomic<int> qualityFailures{0};
  std::vector<std::pair<std::int64_t, std::chrono::nanoseconds>> reports;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  std::unique_ptr<TunnelStream> stream;

  Fixture() {
    TunnelStreamHooks hooks;
    hooks.onQualityFailure = [this] { ++qualityFailures; };
    hooks.onThroughput = [this](std::int64_t bytes, std::chrono::nanoseconds span) { reports.emplace_back(bytes, span); };
    hooks.now = [this] { return now; };
    stream = std::make_unique<TunnelStream>(std::make_unique<ScriptedSocket>(shared), Context::background(),
                                            "example.com:443", std::move(hooks));
  }
  void queue(Result<TunnelMessage> message) {
    std::lock_guard lock(shared->mu);
    shared->incoming.push_back(std::move(message));
    shared->changed.notify_all();
  }
  std::string readSome(std::size_t size = 4096) {
    std::string buffer(size, '\0');
    auto count = stream->read(buffer);
    if (!count) return "error: " + count.error().message();
    buffer.resize(*count);
    return buffer;
  }
};

TEST(TunnelStreamTest, PongsAreSkippedAndMessagesSpanSeveralReads) {
  Fixture f;
  f.queue(data("hello "));
  f.queue(control(R"({"type":"pong","extra":1})"));
  f.queue(data(""));
  f.queue(data("world"));
  EXPECT_EQ(f.readSome(), "hello ");
  EXPECT_EQ(f.readSome(3), "wor");
  const int reads = f.shared->reads;
  EXPECT_EQ(f.readSome(3), "ld");
  EXPECT_EQ(f.shared->reads, reads);  // the rest came without a network read
  EXPECT_EQ(f.stream->remoteAddress(), "example.com:443");
  EXPECT_EQ(f.stream->localAddress(), "orvane-loopback-proxy");
}

TEST(TunnelStreamTest, ControlMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"read-eof"})", "error: EOF"},
      {"not json", "error: worker sent an invalid control message"},
      {R"({"type":"other"})", "error: worker sent an invalid control message"},
      {R"({"kind":"pong"})", "error: worker sent an invalid control message"},
      {R"(["pong"])", "error: worker sent an invalid control message"},
      {R"({"type":7})", "error: worker sent an invalid control message"},
  };
  for (const auto& [text, expected] : cases) {
    Fixture f;
    f.queue(control(text));
    EXPECT_EQ(f.readSome(), expected) << text;
    EXPECT_EQ(f.qualityFailures.load(), 0) << text;
  }
}

TEST(TunnelStreamTest, WritesAreBinaryMessagesAndHeartbeatsArePings) {
  Fixture f;
  ASSERT_EQ(f.stream->write("abc").value(), 3u);
  std::thread beat([&] { f.stream->heartbeat(5ms); });
  {
    std::unique_lock lock(f.shared->mu);
    f.shared->changed.wait(lock, [&] { return f.shared->written.size() >= 3; });
  }
  EXPECT_TRUE(f.stream->close());
  beat.join();
  std::lock_guard lock(f.shared->mu);
  EXPECT_EQ(f.shared->written[0].type, MessageType::binary);
  EXPECT_EQ(f.shared->written[0].data, "abc");
  for (std::size_t i = 1; i < f.shared->written.size(); ++i) {
    EXPECT_EQ(f.shared->written[i].type, MessageType::text);
    EXPECT_EQ(f.shared->written[i].data, R"({"type":"ping"})");
  }
}

TEST(TunnelStreamTest, AFailedHeartbeatClosesTheStream) {
  Fixture f;
  f.shared->failWrites = true;
  f.stream->heartbeat(1ms);  // returns once the send failed
  EXPECT_TRUE(f.shared->dropped);
  EXPECT_FALSE(f.stream->write("x"));
}

TEST(TunnelStreamTest, OnlyAWorkerSilentWhileAReadWaitsIsGivenUp) {
  const struct {
    std::string name;
    bool readWaits;
    bool answerPings;
    bool givenUp;
  } cases[] = {
      {"silent while a read waits", true, false, true},
      {"answering while a read waits", true, true, false},
      {"silent with nobody reading", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.shared->answerPings = c.answerPings;
    std::future<std::string> read;
    if (c.readWaits) {
      read = std::async(std::launch::async, [&] { return f.readSome(); });
      std::unique_lock lock(f.shared->mu);
      f.shared->changed.wait(lock, [&] { return f.shared->reads > 0; });
    }
    const auto started = std::chrono::steady_clock::now();
    std::thread beat([&] { f.stream->heartbeat(20ms); });
    {
      std::unique_lock lock(f.shared->mu);
      // Given up after three unanswered pings; otherwise still open well past that.
      f.shared->changed.wait_for(lock, 5s, [&] { return f.shared->dropped || f.shared->pings >= 8; });
      EXPECT_EQ(f.shared->dropped, c.givenUp);
      if (c.givenUp) {
        EXPECT_EQ(f.shared->pings, kUnansweredHeartbeats);
      }
    }
    if (c.givenUp) {
      ASSERT_EQ(read.wait_for(2s), std::future_status::ready);
      EXPECT_EQ(read.get(), "error: the tunnel worker stopped answering heartbeats");
      EXPECT_EQ(f.qualityFailures, 1);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    EXPECT_TRUE(f.stream->close());
    beat.join();
    if (read.valid()) read.wait();
  }
}

TEST(TunnelStreamTest, ASlowStreamIsReportedOnceWhileReading) {
  Fixture f;
  // 25000 bytes a second: judged once 256 KiB and 10 s of flow are there.
  for (int i = 1; i <= 13; ++i) {
    f.queue(data(std::string(25000, 'x')));
    EXPECT_EQ(f.readSome(30000).size(), 25000u);
    if (i == 10) {
      EXPECT_EQ(f.qualityFailures.load(), 0);
    }
    f.now += 1s;
  }
  EXPECT_EQ(f.qualityFailures.load(), 1);
  ASSERT_EQ(f.reports.size(), 1u);  // the first report after 10 s of flow
  EXPECT_EQ(f.reports[0], (std::pair<std::int64_t, std::chrono::nanoseconds>{11 * 25000, 10s}));
  f.now += 5s;
  f.stream->close();
  EXPECT_EQ(f.qualityFailures.load(), 1);
  ASSERT_EQ(f.reports.size(), 2u);
  EXPECT_EQ(f.reports[1].first, 13 * 25000);
}

TEST(TunnelStreamTest, CloseJudgesAfterFifteenSeconds) {
  for (const auto& [after, failures] : {std::pair{20s, 1}, std::pair{14s, 0}}) {
    Fixture f;
    f.queue(data(std::string(100, 'x')));
    f.readSome();
    f.now += after;
    f.stream->close();
    EXPECT_EQ(f.qualityFailures.load(), failures) << after.count();
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0].first, 100);
    EXPECT_EQ(f.reports[0].second, after);
  }
  Fixture silent;
  silent.now += 60s;
  EXPECT_TRUE(silent.stream->close());
  EXPECT_TRUE(silent.stream->close());
  EXPECT_EQ(silent.qualityFailures.load(), 0);
  EXPECT_TRUE(silent.reports.empty());
  EXPECT_TRUE(silent.shared->dropped);
}

TEST(TunnelStreamTest, ReadEofThenCloseReportsTheFinalThroughput) {
  Fixture f;
  f.queue(data("abc"));
  f.queue(control(R"({"type":"read-eof"})"));
  EXPECT_EQ(f.readSome(), "abc");
  f.now += 3s;
  EXPECT_EQ(f.readSome(), "error: EOF");
  f.stream->close();
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0], (std::pair<std::int64_t, std::chrono::nanoseconds>{3, 3s}));
}

TEST(TunnelStreamTest, WhichEndsAreQualityFailures) {
  {
    Fixture f;
    f.queue(fail(Error("websocket: close 1000 (normal)", normalClosure())));
    EXPECT_EQ(f.readSome(), "error: websocket: close 1000 (normal)");
    EXPECT_EQ(f.qualityFailures.load(), 0);
  }
  {
    Fixture f;
    f.queue(fail(Error("connection reset by peer")));
    EXPECT_EQ(f.readSome(), "error: connection reset by peer");
    EXPECT_EQ(f.qualityFailures.load(), 1);
  }
  {
    // Closed by this side while a read waits: the read ends, no failure.
    Fixture f;
    auto reading = std::async(std::launch::async, [&] { return f.readSome(); });
    while (true) {
      std::lock_guard lock(f.shared->mu);
      if (f.shared->reads > 0) break;
    }
    f.stream->close();
    EXPECT_TRUE(reading.get().starts_with("error: "));
    EXPECT_EQ(f.qualityFailures.load(), 0);
  }
}

TEST(TunnelStreamTest, ADeadlineEndsAWaitingRead) {
  Fixture f;
  f.stream->setReadDeadline(std::chrono::steady_clock::now() + 20ms);
  EXPECT_EQ(f.readSome(), "error: context deadline exceeded");
  f.stream->setDeadline({});
  f.queue(data("later"));
  EXPECT_EQ(f.readSome(), "later");
}

}  // namespace
}  // namespace orvane::installproxy
