#include "common/context.h"

#include <poll.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = Context::Clock;

// Generous bound for things that should happen at once.
constexpr auto kSoon = 5s;

bool readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

TEST(Context, BackgroundNeverEnds) {
  const Context bg = Context::background();
  bg.cancel();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err().has_value());
  EXPECT_FALSE(bg.deadline().has_value());
  EXPECT_FALSE(bg.waitFor(1ms));
  EXPECT_FALSE(Context().done());
}

TEST(Context, CancelReachesDescendantsButNotParent) {
  const Context parent = Context::withCancel(Context::background());
  const Context child = Context::withCancel(parent);
  const Context grandchild = Context::withTimeout(child, 1h);
  const Context sibling = Context::withCancel(parent);

  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  ASSERT_TRUE(grandchild.err().has_value());
  EXPECT_TRUE(grandchild.err()->is(errCanceled()));
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(sibling.done());

  parent.cancel();
  EXPECT_TRUE(sibling.done());
  // The first reason stays.
  EXPECT_TRUE(child.err()->is(errCanceled()));
}

TEST(Context, ChildOfEndedParentIsEndedAtCreation) {
  const Context parent = Context::withCancel(Context::background());
  parent.cancel();
  for (const Context& child : {Context::withCancel(parent), Context::withTimeout(parent, 1h)}) {
    EXPECT_TRUE(child.done());
    EXPECT_TRUE(child.err()->is(errCanceled()));
  }
  const Context expired = Context::withDeadline(Context::background(), Clock::now() - 1s);
  EXPECT_TRUE(expired.done());
  EXPECT_TRUE(expired.err()->is(errDeadlineExceeded()));
}

TEST(Context, DeadlineFiresWithoutWaitersAndRunsCallbacks) {
  const Context ctx = Context::withTimeout(Context::background(), 30ms);
  const Context child = Context::withCancel(ctx);
  std::atomic<bool> called{false};
  const auto handle = ctx.onDone([&] { called = true; });
  EXPECT_FALSE(ctx.done());

  const auto until = Clock::now() + kSoon;
  while (!child.done() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(ctx.done());
  EXPECT_TRUE(ctx.err()->is(errDeadlineExceeded()));
  EXPECT_TRUE(child.err()->is(errDeadlineExceeded()));
  EXPECT_TRUE(called);
}

// The timer thread sleeps until the earliest deadline it saw: an earlier one
// added later must wake it, and a later one must still fire after a context
// that ended early left the thread's wake-up in place.
TEST(Context, DeadlinesFireWhateverOrderTheyComeIn) {
  const auto endsBetween = [](const Context& ctx, Clock::time_point notBefore) {
    const auto until = Clock::now() + kSoon;
    while (!ctx.done() && Clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(ctx.done());
    EXPECT_GE(Clock::now(), notBefore);
    EXPECT_TRUE(ctx.err() && ctx.err()->is(errDeadlineExceeded()));
  };
  const Context far = Context::withTimeout(Context::background(), 1h);
  const auto start = Clock::now();
  const Context soon = Context::withTimeout(Context::background(), 30ms);
  endsBetween(soon, start + 30ms);

  { const Context endedEarly = Context::withTimeout(Context::background(), 40ms); }
  const auto again = Clock::now();
  const Context later = Context::withTimeout(Context::background(), 80ms);
  endsBetween(later, again + 80ms);
  EXPECT_FALSE(far.done());
}

TEST(Context, DeadlineIsTheEarliestOfTheChain) {
  const auto soon = Clock::now() + 1h;
  const Context parent = Context::withDeadline(Context::background(), soon);
  EXPECT_EQ(Context::withDeadline(parent, soon + 1h).deadline(), soon);
  EXPECT_EQ(Context::withCancel(parent).deadline(), soon);
  EXPECT_EQ(Context::withDeadline(parent, soon - 1min).deadline(), soon - 1min);
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  const Context ctx = Context::withCancel(Context::background());
  EXPECT_FALSE(ctx.waitFor(1ms));
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(10ms);
    ctx.cancel();
  });
  EXPECT_TRUE(ctx.waitFor(kSoon));
  ctx.wait();
  canceller.join();
}

TEST(Context, WakeFdBecomesReadable) {
  const Context ctx = Context::withCancel(Context::background());
  const int fd = ctx.wakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ctx.wakeFd(), fd);
  EXPECT_FALSE(readable(fd, 0));
  Context::withCancel(ctx).cancel();  // a child ending says nothing
  EXPECT_FALSE(readable(fd, 0));
  ctx.cancel();
  EXPECT_TRUE(readable(fd, 5000));

  // Asked for after the end: readable at once.
  const Context ended = Context::withTimeout(Context::background(), -1s);
  EXPECT_TRUE(readable(ended.wakeFd(), 0));
}

TEST(Context, CallbacksRunOnceAndReleasedOnesNever) {
  const Context ctx = Context::withCancel(Context::background());
  int kept = 0;
  int released = 0;
  auto keptHandle = ctx.onDone([&] { ++kept; });
  {
    auto dropped = ctx.onDone([&] { ++released; });
  }
  auto explicitRelease = ctx.onDone([&] { ++released; });
  explicitRelease.release();
  ctx.cancel();
  ctx.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(released, 0);

  int late = 0;
  auto lateHandle = ctx.onDone([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, CallbackMayUseTheContext) {
  // Callbacks run outside the context's lock.
  const Context ctx = Context::withCancel(Context::background());
  std::optional<Error> seen;
  auto handle = ctx.onDone([&] {
    seen = ctx.err();
    auto nested = ctx.onDone([] {});
    Context::withCancel(ctx);
  });
  ctx.cancel();
  ASSERT_TRUE(seen.has_value());
  EXPECT_TRUE(seen->is(errCanceled()));
}

TEST(Context, ManyShortLivedChildrenAndConcurrentCancels) {
  const Context parent = Context::withCancel(Context::background());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([parent] {
      for (int i = 0; i < 2000; ++i) {
        const Context child = Context::withTimeout(parent, 1h);
        if (i % 2 == 0) child.cancel();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const Context last = Context::withCancel(parent);
  std::thread a([parent] { parent.cancel(); });
  std::thread b([last] { last.cancel(); });
  a.join();
  b.join();
  EXPECT_TRUE(last.done());
  EXPECT_TRUE(parent.done());
}

}  // namespace
}  // namespace orvane
