// Starting the shared router on its fixed port while another process holds
// it: a stale copy of this program is ended and the port taken over; a
// foreign server keeps it and the start fails.

#include "agent/taskdaemon/apirouter/port_recovery.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "agent/apiproxy/router.h"
#include "platform/executable_search.h"
#include "platform/folders.h"
#include "platform/process_info.h"
#include "platform/tcp.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::taskdaemon {
namespace {

constexpr const char* kHoldPortVariable = "ORVANE_TEST_HOLD_ROUTER_PORT";

// Started with the variable set, this program plays a daemon left from an
// earlier run: it holds the fixed port until its input ends.
const bool kHoldingPort = [] {
  if (std::getenv(kHoldPortVariable) == nullptr) return false;
  auto listener = platform::TcpListener::listen("127.0.0.1", "60011");
  std::cout << (listener ? "ready" : "busy: " + listener.error().message()) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  std::_Exit(0);
}();

std::unique_ptr<apiproxy::Runtime> fixedPortRouter() {
  auto runtime = apiproxy::Runtime::create(log::StructuredLogger::discard(), apiproxy::Config{});
  EXPECT_TRUE(runtime) << runtime.error().message();
  return runtime ? std::move(*runtime) : nullptr;
}

TEST(PortRecoveryFixedPortTest, EndsAStaleCopyOfThisProgramAndTakesThePort) {
  orvane::testing::TempDir dir;
  auto env = dir.childEnvironment();
  env[kHoldPortVariable] = "1";
  orvane::testing::BackgroundProcess stale({platform::executablePath().string()}, {.env = env, .workingDir = ""});
  const auto line = stale.readLine();
  ASSERT_TRUE(line.has_value());
  if (line != "ready") GTEST_SKIP() << "port 60011 is taken on this machine: " << *line;

  auto router = fixedPortRouter();
  ASSERT_TRUE(router);
  const auto started = startAPIRouterWithRecovery(Context::background(), *router, "127.0.0.1:60011");
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(*started, "http://127.0.0.1:60011");
  EXPECT_EQ(stale.wait(), std::optional<int>(128 + SIGKILL));
  EXPECT_TRUE(router->close(Context::background()));
}

TEST(PortRecoveryFixedPortTest, LeavesAForeignServerAlone) {
  const auto python = platform::lookPath("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed";
  orvane::testing::TempDir dir;
  orvane::testing::BackgroundProcess foreign({*python, "-u", "-m", "http.server", "60011", "--bind", "127.0.0.1"},
                                             {.env = dir.childEnvironment(), .workingDir = dir.path().string()});
  const auto line = foreign.readLine();
  if (!line) GTEST_SKIP() << "python3 could not listen on port 60011";

  auto router = fixedPortRouter();
  ASSERT_TRUE(router);
  const auto started = startAPIRouterWithRecovery(Context::background(), *router, "127.0.0.1:60011");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "listen local API proxy: listen tcp 127.0.0.1:60011: bind: address already in use; could not release "
            "the fixed Orvane API port: could not terminate the process holding port 60011");
  EXPECT_TRUE(platform::isProcessAlive(foreign.pid()));
}

}  // namespace
}  // namespace orvane::taskdaemon
