#pragma once
// The output reader: every byte the program prints is logged, counted, fed to
// the screen model and kept in the history under the lock, then sent to the
// attached clients without it.

#include <chrono>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "session_host/host_state.h"

namespace orvane::session_host {

// Writes the whole chunk to each client in order; closes and drops every
// client whose write fails (or outlasts its send time limit) and returns the
// others in their order.
std::vector<UniqueFd> broadcastOutput(std::vector<UniqueFd> clients, std::string_view chunk);

// Reads the terminal's output until it ends. Once `finishFd` is readable (the
// program's end has been recorded) it reads what is still coming and stops
// after `quiet` without output, since processes the program left behind may
// keep the terminal open. Sets `exited` at the end.
void pumpPtyOutput(int ptyFd, HostState& state, int finishFd,
                   std::chrono::milliseconds quiet = std::chrono::milliseconds(100));

}  // namespace orvane::session_host
