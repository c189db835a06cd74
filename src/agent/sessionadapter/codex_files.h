#pragma once
// Codex CLI's files in its home folder (~/.codex-cli): rollout files under
// sessions/<year>/<month>/<day> and archived_sessions, and the numbered
// state and log databases.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sessionadapter {

struct CodexIdentity {
  std::string id;
  std::string cwd;
};

// The session a rollout file describes: its first line (at most 64 KiB with
// the line end) is a "session_meta" record whose payload id holds a UUID.
std::optional<CodexIdentity> codexRolloutIdentity(const std::filesystem::path& file);
// A non-blank line follows the first.
bool codexRolloutHasTurns(const std::filesystem::path& file);

// Rollout files whose names end in ".jsonl" (and pass `keep`, when given): at
// the third folder level below sessions, then in archived_sessions, each level
// in name order.
std::vector<std::filesystem::path> codexAllRollouts(
    const std::filesystem::path& codexHome, const std::function<bool(std::string_view name)>& keep = {});
// The ".jsonl" files of one folder in name order.
std::vector<std::filesystem::path> codexRolloutsIn(const std::filesystem::path& folder);

// Files "<prefix><number>.sqlite" of the Codex home, highest number first (a
// number that does not parse counts as 0).
std::vector<std::filesystem::path> codexNumberedDatabases(const std::filesystem::path& codexHome,
                                                          std::string_view prefix);

}  // namespace orvane::sessionadapter
