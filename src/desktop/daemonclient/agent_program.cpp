#include "desktop/daemonclient/agent_program.h"

#include "desktop/lifecycle/exit_flags.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace orvane::desktop {
namespace {

constexpr std::string_view kAgentProgramNames[] = {
    "orvane-agent",
    "orvane-agent-x86_64-unknown-linux-gnu",
    "orvane-agent-i686-unknown-linux-gnu",
    "orvane-agent-aarch64-unknown-linux-gnu",
};

}  // namespace

ProgramFolders installedProgramFolders() {
  const std::filesystem::path programDir = platform::executableDir();
  if (programDir.empty()) return {};
  return {programDir.parent_path() / "lib" / "orvane", programDir};
}

std::span<const std::string_view> agentProgramNames() { return kAgentProgramNames; }

Result<std::filesystem::path> locateAgentProgram(const ProgramFolders& folders) {
  if (auto allowed = ensureLaunchAllowed(); !allowed) return fail(allowed.error());
  for (const auto& folder : {folders.resources, folders.program}) {
    if (!folder) continue;
    for (const auto name : kAgentProgramNames) {
      for (const auto& candidate : {*folder / name, *folder / "binaries" / name})
        if (platform::isRegularFile(candidate)) return candidate;
    }
  }
  return fail(std::string(kAgentProgramMissing));
}

Result<std::filesystem::path> locateAgentProgram() { return locateAgentProgram(installedProgramFolders()); }

}  // namespace orvane::desktop
