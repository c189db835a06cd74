// The screen model on its own thread: what is fed comes out exactly as if
// fed in place, every other operation sees everything fed before it, and a
// failure of the model shows in the next operation.

#include "session_host/threaded_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "session_host/terminal_screen.h"

namespace orvane::session_host {
namespace {

std::unique_ptr<TerminalScreen> terminal() { return std::move(*TerminalScreen::create(10, 40, 1000)); }

TEST(ThreadedScreen, EndsInTheStateOfTheSameBytesFedInPlace) {
  ThreadedScreen threaded(terminal(), 2);
  auto direct = terminal();
  std::string all;
  for (int i = 0; i < 3000; ++i) {
    // Sequences cut between chunks, as reads cut them.
    const std::string chunk = "line " + std::to_string(i) + "\x1b[3" + std::to_string(i % 8) + "m\r\n\x1b[";
    all += chunk;
    ASSERT_TRUE(threaded.feed(chunk));
  }
  ASSERT_TRUE(direct->feed(all));
  // The repaint carries the whole state.
  std::string fromThread;
  std::string inPlace;
  ASSERT_TRUE(threaded.appendRepaint(fromThread));
  ASSERT_TRUE(direct->appendRepaint(inPlace));
  EXPECT_EQ(fromThread, inPlace);
}

TEST(ThreadedScreen, OperationsSeeEverythingFedBeforeThem) {
  ThreadedScreen threaded(terminal(), 4);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(threaded.feed("\x1b[H\x1b[2J" + std::string(static_cast<std::size_t>(i % 30), 'x')));
    const auto cursor = threaded.cursor();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->col, i % 30);
  }
  ASSERT_TRUE(threaded.feed("abc"));
  ASSERT_TRUE(threaded.setSize(5, 20));
  ASSERT_TRUE(threaded.feed("\x1b[99;99H"));
  EXPECT_EQ(threaded.cursor()->row, 4);
  EXPECT_EQ(threaded.cursor()->col, 19);
}

// A model that fails on a chosen chunk and can hold the parser.
class FailingModel final : public ScreenModel {
 public:
  explicit FailingModel(int failAt) : failAt_(failAt) {}
  Status feed(std::string_view) override {
    std::unique_lock lock(mutex);
    held.wait(lock, [this] { return !hold; });
    return ++fed == failAt_ ? Status(fail("model broke")) : Status();
  }
  Status setSize(std::uint16_t, std::uint16_t) override { return {}; }
  Status resetView() override { return {}; }
  Status appendRepaint(std::string&) override { return {}; }
  Result<ScreenPosition> cursor() override { return ScreenPosition{}; }

  std::mutex mutex;
  std::condition_variable held;
  bool hold = false;
  std::atomic<int> fed = 0;

 private:
  int failAt_;
};

TEST(ThreadedScreen, AFailureWhileParsingShowsInTheNextOperation) {
  auto model = std::make_unique<FailingModel>(2);
  ThreadedScreen threaded(std::move(model), 4);
  EXPECT_TRUE(threaded.feed("one"));
  EXPECT_TRUE(threaded.feed("two"));
  const auto cursor = threaded.cursor();
  ASSERT_FALSE(cursor);
  EXPECT_EQ(cursor.error().message(), "model broke");
  EXPECT_FALSE(threaded.feed("three"));
  std::string out;
  EXPECT_FALSE(threaded.appendRepaint(out));
}

TEST(ThreadedScreen, FeedWaitsOnlyWhileEverySlotIsTaken) {
  auto owned = std::make_unique<FailingModel>(0);
  FailingModel& model = *owned;
  {
    const std::lock_guard lock(model.mutex);
    model.hold = true;
  }
  ThreadedScreen threaded(std::move(owned), 2);
  // The parser holds the first chunk; two more fill the slots.
  ASSERT_TRUE(threaded.feed("a"));
  ASSERT_TRUE(threaded.feed("b"));
  std::atomic<bool> thirdTaken = false;
  std::thread feeder([&] {
    ASSERT_TRUE(threaded.feed("c"));
    thirdTaken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(thirdTaken);
  {
    const std::lock_guard lock(model.mutex);
    model.hold = false;
  }
  model.held.notify_all();
  feeder.join();
  EXPECT_TRUE(thirdTaken);
  ASSERT_TRUE(threaded.resetView());
  EXPECT_EQ(model.fed, 3);
}

}  // namespace
}  // namespace orvane::session_host
