#include "desktop/shell/session_end_guard.h"

#include <gtest/gtest.h>

#include "desktop/lifecycle/exit_flags.h"

namespace orvane::desktop {
namespace {

// An event source the test fires by hand.
class ScriptedSource : public SessionEndSource {
 public:
  explicit ScriptedSource(std::optional<std::string> failure = std::nullopt) : failure_(std::move(failure)) {}

  Status start(std::function<void(SessionEndEvent)> deliver) override {
    if (failure_) return fail(*failure_);
    deliver_ = std::move(deliver);
    return {};
  }
  void stop() override { deliver_ = nullptr; }

  bool running() const { return deliver_ != nullptr; }
  void fire(SessionEndEvent event) {
    if (deliver_) deliver_(event);
  }

 private:
  std::optional<std::string> failure_;
  std::function<void(SessionEndEvent)> deliver_;
};

struct Guarded {
  ScriptedSource* source;
  int left = 0;
  std::unique_ptr<SessionEndGuard> guard;

  Guarded() {
    auto owned = std::make_unique<ScriptedSource>();
    source = owned.get();
    std::vector<std::unique_ptr<SessionEndSource>> sources;
    sources.push_back(std::move(owned));
    guard = std::make_unique<SessionEndGuard>(std::move(sources), [this] { ++left; });
  }
};

TEST(SessionEndGuard, FollowsTheEndOfTheSessionAndItsCancellation) {
  Guarded guarded;
  ASSERT_TRUE(guarded.guard->install());
  EXPECT_FALSE(sessionEnding());

  guarded.source->fire(SessionEndEvent::QueryEnd);
  EXPECT_TRUE(sessionEnding());
  EXPECT_EQ(ensureLaunchAllowed().error().message(), kLaunchRefused);

  guarded.source->fire(SessionEndEvent::EndCancelled);
  EXPECT_FALSE(sessionEnding());
  EXPECT_TRUE(ensureLaunchAllowed());
  EXPECT_EQ(guarded.left, 0);

  guarded.source->fire(SessionEndEvent::Terminate);
  EXPECT_TRUE(sessionEnding());
  EXPECT_EQ(guarded.left, 1);
  setSessionEnding(false);
}

TEST(SessionEndGuard, RemovedWithItsWindow) {
  Guarded guarded;
  ASSERT_TRUE(guarded.guard->install());
  guarded.guard->remove();
  EXPECT_FALSE(guarded.source->running());
  guarded.source->fire(SessionEndEvent::QueryEnd);
  EXPECT_FALSE(sessionEnding());
}

TEST(SessionEndGuard, FailedInstallStopsTheSourcesAlreadyStarted) {
  auto first = std::make_unique<ScriptedSource>();
  ScriptedSource* started = first.get();
  std::vector<std::unique_ptr<SessionEndSource>> sources;
  sources.push_back(std::move(first));
  sources.push_back(std::make_unique<ScriptedSource>("no signal pipe"));
  SessionEndGuard guard(std::move(sources), [] {});
  auto installed = guard.install();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "no signal pipe");
  EXPECT_FALSE(started->running());
}

}  // namespace
}  // namespace orvane::desktop
