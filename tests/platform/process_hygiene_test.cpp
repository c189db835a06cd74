#include "platform/process_hygiene.h"

#include <csignal>

#include <gtest/gtest.h>

TEST(ProcessHygiene, IgnoresSigpipe) {
  orvane::platform::applyProcessHygiene();
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}
