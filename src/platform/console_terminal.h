#pragma once
// The console a mode runs in, when it has one: the controlling terminal
// (/dev/tty) as the standard streams, raw keyboard input, and its size.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "common/context.h"
#include "common/error.h"

namespace orvane::platform {

// Puts back what a console change altered: once, on restore() or when
// destroyed. An empty one does nothing.
class TerminalRestore {
 public:
  TerminalRestore() = default;
  explicit TerminalRestore(std::function<void()> undo) : undo_(std::move(undo)) {}
  TerminalRestore(TerminalRestore&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
  TerminalRestore& operator=(TerminalRestore&& other) noexcept;
  TerminalRestore(const TerminalRestore&) = delete;
  TerminalRestore& operator=(const TerminalRestore&) = delete;
  ~TerminalRestore() { restore(); }

  void restore();

 private:
  std::function<void()> undo_;
};

// Makes the controlling terminal the process's standard input, output and
// error, keeping the previous three for the restore. A process without a
// controlling terminal keeps its standard streams and gets an empty restore.
Result<TerminalRestore> bindTerminalConsoleIO();

// Raw input on standard input (no line editing, no echo, no signal keys, so
// that Ctrl+C arrives as the byte 0x03; bytes pass unchanged both ways).
// Standard input that is no terminal is left alone (empty restore).
TerminalRestore enterTerminalRaw();

struct TerminalSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

// The size of the terminal on standard output; none when it is no terminal
// or either value is not positive as a signed 16-bit number.
std::optional<TerminalSize> currentTerminalSize();

// Reports the size at once, then checks it once per period and reports a
// size that differs from the last one reported. A change undone before the
// next check is never reported, and a check without a size changes nothing.
class TerminalSizeWatcher {
 public:
  using Callback = std::function<void(std::uint16_t cols, std::uint16_t rows)>;
  using Measure = std::function<std::optional<TerminalSize>()>;

  TerminalSizeWatcher(Callback onResize, Measure measure, std::chrono::milliseconds period);
  ~TerminalSizeWatcher() { stop(); }
  TerminalSizeWatcher(const TerminalSizeWatcher&) = delete;
  TerminalSizeWatcher& operator=(const TerminalSizeWatcher&) = delete;

  // Ends the checks and waits for a report in progress. Idempotent.
  void stop();

 private:
  Context stopped_ = Context::withCancel(Context::background());
  std::thread thread_;
};

inline constexpr std::chrono::milliseconds kTerminalSizePeriod{1000};

// The first report runs on the caller's thread before this returns; later
// ones on the watcher's thread, one at a time.
std::unique_ptr<TerminalSizeWatcher> watchTerminalSize(
    TerminalSizeWatcher::Callback onResize, TerminalSizeWatcher::Measure measure = currentTerminalSize,
    std::chrono::milliseconds period = kTerminalSizePeriod);

}  // namespace orvane::platform
