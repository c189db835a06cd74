// Connections owing their request: the oldest makes room for a new one.

#include "platform/pending_connections.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/unique_fd.h"

namespace orvane::platform {
namespace {

struct Pair {
  UniqueFd server;
  UniqueFd client;
};

Pair socketPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The server side was shut down: its reads end at once.
bool shutDown(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(PendingConnectionsTest, AdmittingPastTheCapShutsTheOldestDown) {
  PendingConnections pending(2);
  std::vector<Pair> pairs;
  for (int i = 0; i < 4; ++i) pairs.push_back(socketPair());
  const auto first = pending.admit(pairs[0].server.get());
  const auto second = pending.admit(pairs[1].server.get());
  EXPECT_TRUE(pending.leave(second));  // its request arrived: it is no longer pending
  const auto third = pending.admit(pairs[2].server.get());
  EXPECT_FALSE(shutDown(pairs[0].server.get()));
  const auto fourth = pending.admit(pairs[3].server.get());
  EXPECT_TRUE(shutDown(pairs[0].server.get()));
  EXPECT_FALSE(shutDown(pairs[2].server.get()));
  EXPECT_FALSE(pending.leave(first));  // made room: nothing to answer
  EXPECT_TRUE(pending.leave(third));
  EXPECT_TRUE(pending.leave(fourth));
}

TEST(PendingConnectionsTest, TicketLeavesOnceAndTellsWhetherItWasEvicted) {
  PendingConnections pending(1);
  auto a = socketPair();
  auto b = socketPair();
  PendingTicket ticket(pending, pending.admit(a.server.get()));
  pending.leave(pending.admit(b.server.get()));
  EXPECT_FALSE(ticket.leave());
  EXPECT_FALSE(ticket.leave());
}

}  // namespace
}  // namespace orvane::platform
