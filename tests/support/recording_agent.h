#pragma once
// Reading what the recording build of the agent program
// (tests/support/programs/recording_agent_main.cpp, target
// orvane-agent-recording, built as "orvane-agent" in a folder of its own)
// recorded: one entry per run, in the order the runs started.
//
//   const ScopedEnv recording(kRecordFileVariable, (dir / "runs.jsonl").c_str());
//   ... run the desktop code that starts the agent program ...
//   for (const RecordedRun& run : recordedRuns(dir / "runs.jsonl")) ...

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

// The file the recording agent appends its runs to; unset: no recording.
inline constexpr const char* kRecordFileVariable = "ORVANE_TEST_RECORD_FILE";
// Set: the profile mode runs the plan's first script with bash.
inline constexpr const char* kProfileScriptsVariable = "ORVANE_TEST_PROFILE_SCRIPTS";

struct RecordedRun {
  std::vector<std::string> args;  // argv, argv[0] included
  std::vector<std::string> env;   // "NAME=value" entries
  std::optional<std::string> stdinBytes;  // none for the streaming modes

  std::string_view mode() const { return args.size() > 1 ? std::string_view(args[1]) : std::string_view(); }
  // The value of one variable of the run's environment.
  std::optional<std::string> variable(std::string_view name) const;
  // Whether `text` appears anywhere in an argument.
  bool argsMention(std::string_view text) const;
};

std::vector<RecordedRun> recordedRuns(const std::filesystem::path& file);

}  // namespace orvane::testing
