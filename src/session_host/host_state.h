#pragma once
// The one shared record of the host and its one lock. The fields are reached
// only through a Guard, which holds the lock; a guard whose scope is left by
// an exception marks the state unusable for the rest of the host's life, so
// that no thread goes on with a half-done change.

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/unique_fd.h"
#include "session_host/output_history.h"
#include "session_host/screen_model.h"

namespace orvane::session_host {

// The pseudo terminal as the state uses it: the program's keyboard and the
// terminal's size.
class TerminalPort {
 public:
  virtual ~TerminalPort() = default;
  // Writes all of `bytes` to the program's input.
  virtual Status write(std::string_view bytes) = 0;
  virtual Status resize(std::uint16_t rows, std::uint16_t cols) = 0;
};

struct HostFields {
  UniqueFd logFile;  // invalid when there is no log
  OutputHistory history;
  std::unique_ptr<ScreenModel> screen;
  std::string token;
  std::vector<UniqueFd> clients;  // live receivers of output
  std::string pendingQuery;       // 0 to 3 bytes
  std::string pendingReplies;     // query answers waiting for an input write to finish
  std::uint16_t rows = 40;
  std::uint16_t cols = 120;
  bool screenOk = true;
  bool exited = false;
  bool stopRequested = false;
};

class HostState {
 public:
  HostState(HostFields fields, std::unique_ptr<TerminalPort> terminal)
      : fields_(std::move(fields)), terminal_(std::move(terminal)) {}
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  class Guard {
   public:
    explicit Guard(HostState& state) : state_(&state), lock_(state.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) state_->unusable_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // False once an earlier holder failed part-way.
    bool usable() const { return !state_->unusable_; }
    HostFields& operator*() const { return state_->fields_; }
    HostFields* operator->() const { return &state_->fields_; }

   private:
    HostState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guard lock() { return Guard(*this); }

  // Writes one whole chunk to the program's input, one writer at a time, and
  // without the state lock: a program slow to read its input holds up only
  // its writers, never the output reader or the other clients (the output it
  // is blocked on must still be drained for it to read again).
  Status writeInput(std::string_view bytes);
  // Under the lock: terminal query answers go out now, or right after the
  // input write in progress so that they never split its chunk.
  void sendReplies(HostFields& fields, std::string replies);
  // For resizing, under the lock.
  TerminalPort& terminal() { return *terminal_; }

 private:
  std::mutex mutex_;
  bool unusable_ = false;
  HostFields fields_;
  std::unique_ptr<TerminalPort> terminal_;
  std::mutex inputMutex_;  // serializes writes to the program's input only
};

// The operations below run under the lock, on the guarded fields.

// ESC[2J ESC[H followed by every retained output byte.
std::string replayHistoryBootstrap(const HostFields& fields);

// A repaint of the terminal's whole state (both screens, renditions, modes,
// region, character sets, cursor), or the history replay once the screen
// model has failed; a failure now clears screenOk.
std::string renderScreenBootstrap(HostFields& fields);

// While no client is attached, answers the terminal queries in `chunk` (and
// in the query begun by the previous chunk) on the program's input.
void answerTerminalQueries(HostState& state, HostFields& fields, std::string_view chunk);

struct CollectedOutput {
  std::string bytes;
  std::uint64_t nextOffset = 0;
  bool exited = false;
};
CollectedOutput collectOutputSince(const HostFields& fields, std::uint64_t cursor);

}  // namespace orvane::session_host
