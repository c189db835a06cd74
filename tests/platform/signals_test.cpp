#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// One test per program: the first signal is the only one that counts.
TEST(Signals, FirstTerminationSignalCancelsEveryContext) {
  const Context parent = Context::withCancel(Context::background());
  const Context first = cancelOnSignals(parent);
  const Context second = cancelOnSignals(Context::background());
  EXPECT_EQ(lastSignal(), 0);
  EXPECT_FALSE(first.done());

  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_TRUE(first.waitFor(5s));
  ASSERT_TRUE(second.waitFor(5s));
  EXPECT_TRUE(first.err()->is(errCanceled()));
  EXPECT_EQ(lastSignal(), SIGTERM);
  EXPECT_FALSE(parent.done());

  // A later signal neither ends the process nor changes the record.
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  const Context late = cancelOnSignals(Context::background());
  EXPECT_TRUE(late.done());
  EXPECT_EQ(lastSignal(), SIGTERM);
}

}  // namespace
}  // namespace orvane::platform
