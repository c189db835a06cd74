// endpoint.json, the fixed endpoint, and TaskStore's locks and ready record.

#include "desktop/daemonclient/daemon_endpoint.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "desktop/daemonclient/task_store.h"
#include "support/temp_dir.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DaemonEndpointFile, GoldenFormAndReplace) {
  const testing::TempDir dir;
  const fs::path state = dir / "Orvane" / "task-daemon";
  ASSERT_TRUE(writeEndpointFile(state, kDaemonEndpoint, 4242));
  EXPECT_EQ(testing::readFile(state / "endpoint.json"),
            "{\n  \"version\": 4,\n  \"appVersion\": \"0.2.152\",\n  \"endpoint\": \"\\\\\\\\.\\\\pipe\\\\Orvane\",\n"
            "  \"pid\": 4242\n}");
  ASSERT_TRUE(writeEndpointFile(state, kDaemonEndpoint, 7));
  EXPECT_EQ(readEndpointFile(state)->pid, 7u);
  EXPECT_FALSE(fs::exists(state / "endpoint.json.tmp"));
}

TEST(DaemonEndpointFile, DecodeRules) {
  const struct {
    std::string_view text;
    bool decodes;
  } cases[] = {
      {R"({"version":4,"endpoint":"e","pid":9})", true},  // appVersion optional
      {R"({"version":4,"appVersion":"x","endpoint":"e","pid":9,"other":[{"deep":1}]})", true},
      {R"([4,"0.2.152","e",9])", true},
      {R"({"version":4,"endpoint":"e"})", false},
      {R"({"version":300,"endpoint":"e","pid":9})", false},
      {R"({"version":4,"endpoint":"e","endpoint":"e","pid":9})", false},
      {R"({"version":4,"endpoint":"e","pid":9} trailing)", false},
      {R"({"version":4,"endpoint":"e","pid":-1})", false},
      {R"({"version":4,"endpoint":"e","pid":4294967296})", false},
      {R"({"version":4,"endpoint":null,"pid":9})", false},
      {R"({"version":4,"endpoint":"e","pid":9.5})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeDaemonEndpoint(c.text).has_value(), c.decodes) << c.text;
  const auto wrong = decodeDaemonEndpoint("5");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message().find("struct DaemonEndpoint"), std::string::npos) << wrong.error().message();
}

TEST(DaemonEndpointFile, ResolvesOnlyTheFixedEndpoint) {
  const testing::TempDir dir;
  const fs::path data = dir / "Orvane";
  testing::writeFile(data / "task-daemon" / "endpoint.json", R"({"version":4,"endpoint":"/tmp/evil.sock","pid":9})");
  auto resolved = resolveDaemonEndpoint([&]() -> Result<fs::path> { return data; });
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->endpoint, kDaemonEndpoint);
  EXPECT_EQ(resolved->stateDir, data / "task-daemon");
  auto failed = resolveDaemonEndpoint([]() -> Result<fs::path> { return fail("无法确定 Orvane 数据目录：x"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "无法确定 Orvane 数据目录：x");
}

TEST(TaskStoreLocks, AnExceptionLeavingTheScopeBreaksTheLockForGood) {
  TaskStore store;
  try {
    auto child = store.daemonChild.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(store.daemonChild.lock().broken());
  // A normal scope leaves a lock as it was.
  { auto ready = store.knownReady.lock(); }
  EXPECT_FALSE(store.knownReady.lock().broken());
  // With the child lock broken, no daemon counts as ready.
  rememberReadyDaemon(store, std::string(kDaemonEndpoint), "t:/bin/orvane-agent");
  EXPECT_FALSE(daemonKnownReady(store, kDaemonEndpoint));
}

TEST(TaskStoreLocks, ReadyRecordNamesOneEndpointAndNeedsAnIdentity) {
  TaskStore store;
  rememberReadyDaemon(store, std::string(kDaemonEndpoint), "t:/bin/orvane-agent");
  EXPECT_TRUE(daemonKnownReady(store, kDaemonEndpoint));
  EXPECT_FALSE(daemonKnownReady(store, R"(\\.\pipe\Orvane )"));
  forgetReadyDaemon(store, "other");
  EXPECT_TRUE(daemonKnownReady(store, kDaemonEndpoint));
  forgetReadyDaemon(store, kDaemonEndpoint);
  EXPECT_FALSE(daemonKnownReady(store, kDaemonEndpoint));
  rememberReadyDaemon(store, std::string(kDaemonEndpoint), "");
  EXPECT_FALSE(daemonKnownReady(store, kDaemonEndpoint));
}

}  // namespace
}  // namespace orvane::desktop
