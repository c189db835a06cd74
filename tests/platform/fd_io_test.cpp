#include "platform/fd_io.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pipe.h"
#include "platform/thread.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using End = LineRead::End;

struct LineCase {
  std::string name;
  std::string input;
  bool closeAfter;
  std::size_t cap;
  End end;
  std::string line;
  std::string rest;
};

TEST(ReadLine, EndsAtTheLineTheCapTheEndOfInputOrTheDeadline) {
  const LineCase cases[] = {
      {"line across reads, rest kept", "hello\nmore", false, 64, End::newline, "hello\n", "mo"},
      {"empty line", "\nx", false, 64, End::newline, "\n", "x"},
      {"end without newline", "partial", true, 64, End::endOfStream, "partial", ""},
      {"nothing before the end", "", true, 64, End::endOfStream, "", ""},
      {"cap without newline", "0123456789abc", false, 10, End::tooLong, "0123456789", ""},
      {"newline exactly at the cap", "012345678\n", false, 10, End::newline, "012345678\n", ""},
      {"silence until the deadline", "no newline", false, 64, End::timedOut, "no newline", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pipe = makePipe().value();
    ASSERT_TRUE(writeAll(pipe.write.get(), c.input));
    if (c.closeAfter) pipe.write.reset();
    const auto read = readLine(pipe.read.get(), {.cap = c.cap, .deadline = Clock::now() + 100ms, .chunk = 4});
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->end, c.end);
    EXPECT_EQ(read->line, c.line);
    EXPECT_EQ(read->rest, c.rest);
  }
}

TEST(ReadLine, ContextEndStopsTheWaitWithItsError) {
  auto pipe = makePipe().value();
  const Context ctx = Context::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.cancel();
  });
  const auto read = readLine(pipe.read.get(), {.cap = 64, .deadline = std::nullopt}, ctx);
  canceller.join();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(errCanceled()));
}

TEST(SendAll, PiecesArriveInOrderAndEmptyPiecesAreSkipped) {
  auto pair = makeSocketPair().value();
  const std::string big(300 * 1024, 'b');
  const std::string_view pieces[] = {"head:", "", big, ":tail"};
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    while (true) {
      const auto n = readSome(pair.read.get(), buffer);
      if (!n || *n == 0) return;
      received.append(buffer, *n);
    }
  });
  ASSERT_TRUE(sendAll(pair.write.get(), pieces));
  pair.write.reset();
  reader.join();
  EXPECT_EQ(received, "head:" + big + ":tail");
}

TEST(SendAll, BoundedSendToAPeerThatDoesNotReadTimesOut) {
  auto pair = makeSocketPair().value();
  const std::string big(8 << 20, 'x');
  const auto sent = sendAll(pair.write.get(), big, Context(), Clock::now() + 100ms);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is(errTimeout()));
  EXPECT_EQ(sent.error().message(), "i/o timeout");
}

TEST(SendAll, ClosedPeerIsAnErrorNotASignal) {
  // The default action of SIGPIPE would end this test program.
  ::signal(SIGPIPE, SIG_DFL);
  auto pair = makeSocketPair().value();
  pair.read.reset();
  const auto sent = sendAll(pair.write.get(), "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().errnum(), EPIPE);
  EXPECT_EQ(sent.error().message(), "write: broken pipe");
}

TEST(SendAll, WritesADescriptorThatIsNoSocket) {
  auto pipe = makePipe().value();
  ASSERT_TRUE(sendAll(pipe.write.get(), "through a pipe"));
  pipe.write.reset();
  char buffer[64];
  EXPECT_EQ(std::string(buffer, readSome(pipe.read.get(), buffer).value()), "through a pipe");
}

TEST(WaitAnyReadable, NamesTheReadyDescriptorOrTimesOut) {
  auto first = makePipe().value();
  auto second = makePipe().value();
  const int fds[] = {first.read.get(), second.read.get()};
  EXPECT_EQ(waitAnyReadable(fds, Clock::now() + 20ms).value(), std::nullopt);
  ASSERT_TRUE(writeAll(second.write.get(), "!"));
  EXPECT_EQ(waitAnyReadable(fds).value(), std::optional<std::size_t>(1));
}

TEST(PeerGone, SeesAClosedPeerWithoutConsumingData) {
  auto pair = makeSocketPair().value();
  bool sentMore = true;
  EXPECT_FALSE(peerGone(pair.read.get(), &sentMore));
  EXPECT_FALSE(sentMore);
  ASSERT_TRUE(sendAll(pair.write.get(), "y"));
  EXPECT_FALSE(peerGone(pair.read.get(), &sentMore));
  EXPECT_TRUE(sentMore);
  char c = 0;
  ASSERT_EQ(readSome(pair.read.get(), std::span(&c, 1)).value(), 1u);
  pair.write.reset();
  EXPECT_TRUE(peerGone(pair.read.get()));
}

TEST(StartThread, NamesTheThreadWithinTheKernelLimit) {
  std::string seen;
  startThread("a-name-longer-than-fifteen", [&] {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  EXPECT_EQ(seen, "a-name-longer-t");
}

}  // namespace
}  // namespace orvane::platform
