#pragma once
// Finding the agent program that ships beside the desktop.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

inline constexpr std::string_view kAgentProgramMissing = "应用运行组件不可用，请重新下载 Orvane。";

// The folders searched, in order; a folder that cannot be found is absent.
struct ProgramFolders {
  // The application's resource folder: "lib/orvane" beside the folder that
  // holds the desktop program (the installed layout /usr/bin + /usr/lib).
  std::optional<std::filesystem::path> resources;
  // The folder of the running desktop program.
  std::optional<std::filesystem::path> program;
};

// The folders of the running desktop.
ProgramFolders installedProgramFolders();

// "orvane-agent" first, then the names with a target suffix.
std::span<const std::string_view> agentProgramNames();

// For each folder in order, for each name in order: the folder itself, then
// its "binaries" subfolder. The first regular file found (links followed; a
// folder of that name does not count) is the result, as built from the
// folder and name. Fails with the launch refusal while the desktop is
// exiting, with kAgentProgramMissing when nothing is found.
Result<std::filesystem::path> locateAgentProgram(const ProgramFolders& folders);
Result<std::filesystem::path> locateAgentProgram();

}  // namespace orvane::desktop
