#include "agent/taskdaemon/apirouter/port_recovery.h"

#include <gtest/gtest.h>

#include <map>

namespace orvane::taskdaemon {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFixed = "127.0.0.1:60011";
constexpr pid_t kSelf = 500;

// A machine whose listeners, their programs and the port are scripted.
struct FakeMachine {
  Result<std::vector<pid_t>> listeners = std::vector<pid_t>{};
  // pid -> what ending it gives; absent pids are other programs.
  std::map<pid_t, Result<bool>> endings;
  std::vector<pid_t> endAttempts;
  std::vector<std::uint16_t> portsAsked;
  // Tries of the address that fail before one succeeds; -1: never free.
  int busyTries = 0;
  int tries = 0;

  ListenerControl control() {
    ListenerControl c;
    c.listeners = [this](std::uint16_t port) {
      portsAsked.push_back(port);
      return listeners;
    };
    c.endOwnAgent = [this](pid_t pid) -> Result<bool> {
      endAttempts.push_back(pid);
      const auto it = endings.find(pid);
      return it == endings.end() ? Result<bool>(false) : it->second;
    };
    c.tryListen = [this](std::string_view) -> Status {
      ++tries;
      if (busyTries < 0 || tries <= busyTries) return fail("listen tcp 127.0.0.1:60011: bind: address already in use");
      return {};
    };
    c.self = kSelf;
    c.releaseLimit = 300ms;
    c.retryPause = 1ms;
    return c;
  }
};

const Error kInUse("listen local API proxy: listen tcp 127.0.0.1:60011: bind: address already in use");

TEST(PortRecoveryTest, RecognisesBothWordingsOfABusyAddress) {
  const struct {
    const char* text;
    bool inUse;
  } cases[] = {
      {"listen tcp 127.0.0.1:60011: bind: address already in use", true},
      {"listen tcp 127.0.0.1:60011: bind: Only one usage of each socket address (protocol/network address/port) is "
       "normally permitted.",
       true},
      {"ADDRESS ALREADY IN USE", true},
      {"listen tcp 127.0.0.1:60011: bind: permission denied", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isAddressInUse(Error(c.text)), c.inUse) << c.text;
}

TEST(PortRecoveryTest, StopEndsEachOwnListenerOnceAndSkipsTheRest) {
  FakeMachine machine;
  // System identifiers, the daemon itself, a repeat (two listening
  // addresses) and a foreign program.
  machine.listeners = std::vector<pid_t>{0, 4, kSelf, 700, 700, 800};
  machine.endings.emplace(700, true);
  ASSERT_TRUE(stopAPIListener(kFixed, machine.control()));
  EXPECT_EQ(machine.portsAsked, std::vector<std::uint16_t>{60011});
  EXPECT_EQ(machine.endAttempts, (std::vector<pid_t>{700, 800}));
}

TEST(PortRecoveryTest, StopFailures) {
  const struct {
    const char* name;
    std::string address;
    Result<std::vector<pid_t>> listeners;
    std::map<pid_t, Result<bool>> endings;
    std::string error;
    std::vector<pid_t> endAttempts;
  } cases[] = {
      {"another address", "127.0.0.1:60012", std::vector<pid_t>{700}, {{700, true}},
       "listener recovery is restricted to the fixed Orvane API port", {}},
      {"any interface", "0.0.0.0:60011", std::vector<pid_t>{700}, {{700, true}},
       "listener recovery is restricted to the fixed Orvane API port", {}},
      {"tables unreadable", std::string(kFixed), fail("open /proc/net/tcp: permission denied"), {},
       "open /proc/net/tcp: permission denied", {}},
      {"nobody listening", std::string(kFixed), std::vector<pid_t>{}, {},
       "could not terminate the process holding port 60011", {}},
      {"only a foreign program", std::string(kFixed), std::vector<pid_t>{800}, {},
       "could not terminate the process holding port 60011", {800}},
      {"only system and own identifiers", std::string(kFixed), std::vector<pid_t>{1, 4, kSelf}, {},
       "could not terminate the process holding port 60011", {}},
      {"ending fails", std::string(kFixed), std::vector<pid_t>{700, 701}, {{700, fail("process 700 did not end")}, {701, true}},
       "process 700 did not end", {700}},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.listeners = c.listeners;
    machine.endings = c.endings;
    const auto stopped = stopAPIListener(c.address, machine.control());
    ASSERT_FALSE(stopped) << c.name;
    EXPECT_EQ(stopped.error().message(), c.error) << c.name;
    EXPECT_EQ(machine.endAttempts, c.endAttempts) << c.name;
  }
}

TEST(PortRecoveryTest, StartRecoversOnceFromABusyAddress) {
  const struct {
    const char* name;
    std::vector<Result<std::string>> starts;
    bool ownListener;
    int busyTries;
    std::string result;  // the address, or the error's text
    int startsMade;
  } cases[] = {
      {"free port", {std::string("http://127.0.0.1:60011")}, true, 0, "http://127.0.0.1:60011", 1},
      {"another failure", {fail("listen local API proxy: bind: permission denied")}, true, 0,
       "listen local API proxy: bind: permission denied", 1},
      {"stale own listener", {fail(kInUse), std::string("http://127.0.0.1:60011")}, true, 0,
       "http://127.0.0.1:60011", 2},
      {"port frees after a few tries", {fail(kInUse), std::string("http://127.0.0.1:60011")}, true, 5,
       "http://127.0.0.1:60011", 2},
      {"second start fails as it is", {fail(kInUse), fail("listen local API proxy: second")}, true, 0,
       "listen local API proxy: second", 2},
      {"foreign listener", {fail(kInUse)}, false, 0,
       kInUse.message() + "; could not release the fixed Orvane API port: could not terminate the process holding "
                          "port 60011",
       1},
      {"port never frees", {fail(kInUse)}, true, -1,
       kInUse.message() + "; Orvane API listener did not release the port: address remains in use", 1},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.listeners = std::vector<pid_t>{700};
    if (c.ownListener) machine.endings.emplace(700, true);
    machine.busyTries = c.busyTries;
    std::size_t made = 0;
    const auto started = startWithRecovery(
        Context::background(), [&]() -> Result<std::string> { return c.starts.at(made++); }, kFixed,
        machine.control());
    EXPECT_EQ(started ? *started : started.error().message(), c.result) << c.name;
    EXPECT_EQ(made, static_cast<std::size_t>(c.startsMade)) << c.name;
    if (!started && c.result.starts_with(kInUse.message())) {
      EXPECT_TRUE(started.error().is(kInUse)) << c.name << ": the start failure stays the cause";
    }
  }
}

TEST(PortRecoveryTest, WaitingForThePortEndsWithTheContext) {
  FakeMachine machine;
  machine.busyTries = -1;
  auto control = machine.control();
  control.releaseLimit = 10s;
  control.retryPause = 1s;
  const auto ctx = Context::withCancel(Context::background());
  ctx.cancel();
  const auto waited = waitForAddressRelease(ctx, kFixed, control);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().is(errCanceled()));
  EXPECT_EQ(machine.tries, 1);
}

// While another program holds the port, the daemon names the port and,
// where it can be read, the program.
TEST(PortRecoveryTest, PortHeldErrorNamesThePortAndItsHolder) {
  const struct {
    std::string name;
    Result<std::vector<pid_t>> listeners;
    std::string program;
    std::string holder;
  } cases[] = {
      {"Readable", std::vector<pid_t>{kSelf, 42}, "nc", "held by \"nc\" (process 42)"},
      {"AnotherUsers", std::vector<pid_t>{42}, "", "held by another program (process 42)"},
      {"NotListed", std::vector<pid_t>{}, "nc", "held by another program;"},
      {"TablesUnreadable", fail("no /proc"), "nc", "held by another program;"},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.listeners = c.listeners;
    ListenerControl control = machine.control();
    control.programName = [&](pid_t) { return c.program; };
    const std::string text = portHeldError("127.0.0.1:41234", control).message();
    EXPECT_TRUE(text.starts_with("local API router cannot listen on 127.0.0.1:41234: port 41234 is ")) << c.name << text;
    EXPECT_NE(text.find(c.holder), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(machine.portsAsked, std::vector<std::uint16_t>{41234}) << c.name;
  }
}

}  // namespace
}  // namespace orvane::taskdaemon
