#include "agent/sessionadapter/codex_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "agent/sessionadapter/identifier.h"
#include "agent/sessionadapter/line_reader.h"
#include "agent/sessionadapter/listing.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::sessionadapter {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFirstLine = 64 * 1024;

// The first line of a rollout file.
struct RolloutMeta {
  std::string type;
  CodexIdentity payload;
};
constexpr auto kIdentityRecord = json::record<CodexIdentity>(
    "codex.sessionMeta", json::field("id", &CodexIdentity::id), json::field("cwd", &CodexIdentity::cwd));
constexpr auto kRolloutMetaRecord = json::record<RolloutMeta>(
    "codex.rolloutLine",
    json::field("type", &RolloutMeta::type),
    json::field("payload", &RolloutMeta::payload, kIdentityRecord));

bool isRolloutName(std::string_view name) { return name.ends_with(".jsonl"); }

std::int64_t databaseNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? number : 0;
}

}  // namespace

std::optional<CodexIdentity> codexRolloutIdentity(const fs::path& file) {
  auto reader = LineReader::open(file, kMaxFirstLine);
  if (!reader) return std::nullopt;
  const auto line = reader->next();
  if (!line || line->empty()) return std::nullopt;
  const auto record = json::parse(*line);
  if (!record || !record->is_object()) return std::nullopt;
  auto meta = json::read(kRolloutMetaRecord, *record);
  if (!meta || meta->type != "session_meta" || !hasIdentifier(meta->payload.id)) return std::nullopt;
  return std::move(meta->payload);
}

bool codexRolloutHasTurns(const fs::path& file) {
  auto reader = LineReader::open(file, kMaxScannedLine);
  if (!reader || !reader->next()) return false;
  while (const auto line = reader->next()) {
    if (!unicode::trimSpace(*line).empty()) return true;
  }
  return false;
}

std::vector<fs::path> codexRolloutsIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : readDirOrEmpty(folder)) {
    if (isRolloutName(entry.name)) files.push_back(folder / entry.name);
  }
  return files;
}

std::vector<fs::path> codexAllRollouts(const fs::path& codexHome, const std::function<bool(std::string_view)>& keep) {
  std::vector<fs::path> files;
  const auto collect = [&](const fs::path& folder) {
    for (const auto& entry : readDirOrEmpty(folder)) {
      if (isRolloutName(entry.name) && (!keep || keep(entry.name))) files.push_back(folder / entry.name);
    }
  };
  const fs::path sessions = codexHome / "sessions";
  for (const auto& year : readDirOrEmpty(sessions)) {
    for (const auto& month : readDirOrEmpty(sessions / year.name)) {
      for (const auto& day : readDirOrEmpty(sessions / year.name / month.name)) {
        collect(sessions / year.name / month.name / day.name);
      }
    }
  }
  collect(codexHome / "archived_sessions");
  return files;
}

std::vector<fs::path> codexNumberedDatabases(const fs::path& codexHome, std::string_view prefix) {
  constexpr std::string_view suffix = ".sqlite";
  std::vector<std::pair<std::int64_t, fs::path>> numbered;
  for (const auto& entry : readDirOrEmpty(codexHome)) {
    const std::string_view name = entry.name;
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const auto number = databaseNumber(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    numbered.emplace_back(number, codexHome / entry.name);
  }
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [number, path] : numbered) paths.push_back(std::move(path));
  return paths;
}

}  // namespace orvane::sessionadapter
