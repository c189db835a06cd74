#include "platform/tcp_listener_owners.h"

#include <gtest/gtest.h>

#include "platform/process_info.h"
#include "platform/tcp.h"

namespace orvane::platform {
namespace {

// Port 60011 is EA6B in the tables.
constexpr std::string_view kTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:EA6B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0 100 0 0 10 0\n"
    "   1: 00000000:EA6B 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 222 1 0 100 0 0 10 0\n"
    "   2: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 333 1 0 100 0 0 10 0\n"
    "   3: 0100007F:EA6B 0100007F:A000 01 00000000:00000000 00:00000000 00000000  1000        0 444 1 0 100 0 0 10 0\n"
    "   4: 0100007F:EA6B 0100007F:A001 06 00000000:00000000 03:00000000 00000000     0        0 0 3 0\n"
    "   5: 00000000000000000000000001000000:EA6B 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 555 1 0 100 0 0 10 0\n"
    "   6: garbage\n"
    "   7: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 666 1\n";

TEST(TcpListenerOwnersTest, TablesGiveTheListeningSocketsOfThePort) {
  // Loopback and any-address listeners on the port count (an IPv6 line
  // too); another port, an established connection and a closing one do not.
  EXPECT_EQ(listeningSocketInodes(kTable, 60011), (std::vector<std::uint64_t>{111, 222, 555}));
  EXPECT_EQ(listeningSocketInodes(kTable, 8080), (std::vector<std::uint64_t>{333}));
  EXPECT_TRUE(listeningSocketInodes(kTable, 1).empty());
  EXPECT_TRUE(listeningSocketInodes("", 60011).empty());
}

TEST(TcpListenerOwnersTest, FindsThisProcessAsTheListener) {
  std::uint16_t port = 0;
  {
    auto listener = TcpListener::listen();
    ASSERT_TRUE(listener) << listener.error().message();
    port = listener->port();
    const auto owners = tcpListenerProcesses(port);
    ASSERT_TRUE(owners) << owners.error().message();
    EXPECT_EQ(*owners, std::vector<pid_t>{currentProcessId()});
  }
  const auto none = tcpListenerProcesses(port);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace orvane::platform
