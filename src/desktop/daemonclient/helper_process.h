#pragma once
// Short-lived helper children of the desktop (the agent program's helper
// modes, tool probes): run to their end under a time limit with both outputs
// captured.
//
//   auto command = helperCommand(agentPath, {"task", "--endpoint", endpoint});
//   auto output = runHelperProcess(std::move(command), 15s, payload);

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/process.h"

namespace orvane::desktop {

// How long outputs are still read once the child has ended (or its tree was
// ended): a descendant that left the tree and keeps a pipe open cannot hold
// the run longer.
inline constexpr std::chrono::milliseconds kHelperOutputDrain{500};

// The run's own failures (time-out, failed wait) wrap this; the launch
// refusal and start errors do not.
const Error& errHelperRun();

// A finished helper run.
struct HelperOutput {
  std::string stdoutBytes;  // all of it, not capped
  std::string stderrBytes;
  std::uint32_t exitCode = 0;  // 128 + the signal when one ended the child
  // Why the input was not written whole (the child stopped reading); the
  // run itself still ended normally.
  std::optional<std::string> inputFailure;
};

// `program` with `args` (after argv[0]) and a snapshot of the desktop's
// environment; callers change the snapshot, never the desktop's own.
platform::SpawnOptions helperCommand(std::string program, std::vector<std::string> args);

// Starts `command` in a process group of its own and runs it to its end:
// `input` (when given) is written to its standard input while both outputs
// are read, then standard input is closed; without input it reads the null
// device. The whole exchange runs under `limit`: at the limit the child's
// tree is ended and the run fails with "Agent probe timed out[; output: …]"
// (the summarized output). A failed wait gives "Agent probe wait failed:
// {}[; output: …]"; the launch refusal and start errors come unchanged. A
// non-zero exit is no error here. `onStdout`, when set, sees the standard
// output read so far each time more arrives, before the run ends.
// `readSoFar`, when set, receives both outputs as far as they were read,
// also when the run fails after the start (the limit, a failed wait).
using HelperStdoutWatch = std::function<void(std::string_view stdoutSoFar)>;
Result<HelperOutput> runHelperProcess(platform::SpawnOptions command, std::chrono::milliseconds limit,
                                      std::optional<std::string> input = std::nullopt,
                                      HelperStdoutWatch onStdout = {}, HelperOutput* readSoFar = nullptr);

}  // namespace orvane::desktop
