#pragma once
// A screen model that parses on a thread of its own, so that taking the
// program's output never waits for parsing: feed() copies the bytes into a
// bounded hand-off and returns (it waits only while the hand-off is full);
// the parser takes chunks in batches, woken when half the hand-off is
// taken; every other operation first has the parser take everything fed,
// so it sees the screen as of the last byte fed. A failure of the model
// while parsing shows in the next operation.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session_host/screen_model.h"

namespace orvane::session_host {

class ThreadedScreen final : public ScreenModel {
 public:
  // At most `slots` chunks wait for the parser.
  explicit ThreadedScreen(std::unique_ptr<ScreenModel> model, std::size_t slots = 16);
  // Parses what is still waiting, then ends the thread.
  ~ThreadedScreen() override;
  ThreadedScreen(const ThreadedScreen&) = delete;
  ThreadedScreen& operator=(const ThreadedScreen&) = delete;

  Status feed(std::string_view bytes) override;
  Status setSize(std::uint16_t rows, std::uint16_t cols) override;
  Status resetView() override;
  Status appendRepaint(std::string& out) override;
  Result<ScreenPosition> cursor() override;

 private:
  void run();
  // Waits until the parser has taken every chunk fed; the lock is held.
  void drain(std::unique_lock<std::mutex>& lock);
  // Runs `operation` on the drained model; its failure marks the model.
  template <typename Operation>
  auto drained(Operation&& operation);

  std::unique_ptr<ScreenModel> model_;
  std::mutex mutex_;
  std::condition_variable work_;   // the parser: a chunk to parse, or the end
  std::condition_variable taken_;  // others: a chunk was parsed
  std::vector<std::string> slots_;
  std::size_t head_ = 0;   // the oldest chunk not yet parsed
  std::size_t count_ = 0;  // chunks not yet parsed, the one in the parser's hands included
  // Wake-ups only for a thread that waits: most chunks find the parser busy.
  bool parserWaiting_ = false;
  int waiters_ = 0;
  bool stopping_ = false;
  std::optional<Error> failure_;
  std::thread thread_;
};

}  // namespace orvane::session_host
