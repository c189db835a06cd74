#pragma once
// The fatal-error end of every mode: one line on standard error, exit status 1.

#include <cstdio>
#include <string>
#include <string_view>

#include "common/gofmt.h"
#include "platform/process_exit.h"
#include "platform/standard_streams.h"

namespace orvane::cli {

// Writes `text` to standard error and ends the process with `status` at once.
// Other threads may still be running, so neither exit handlers nor static
// destructors run; buffered standard output is flushed first.
[[noreturn]] inline void exitWithMessage(std::string_view text, int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  (void)orvane::platform::writeFully(orvane::platform::kStderrFd, text);
  orvane::platform::exitImmediately(status);
}

// Formats the message with Go's placeholders, writes it and a newline to
// standard error and ends the process with exit status 1.
template <typename... Args>
[[noreturn]] void fail(std::string_view pattern, const Args&... args) {
  exitWithMessage(orvane::sprintf(pattern, args...) + "\n", 1);
}

}  // namespace orvane::cli
