#include "agent/sessionadapter/codex_adapter.h"

#include <chrono>

#include <fmt/format.h>

#include "agent/sessionadapter/baseline.h"
#include "agent/sessionadapter/codex_files.h"
#include "agent/sessionadapter/fingerprint.h"
#include "agent/sessionadapter/identifier.h"
#include "agent/sessionadapter/listing.h"
#include "agent/sessionadapter/reuse.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/files.h"
#include "platform/local_time.h"

namespace orvane::sessionadapter {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSource = "Codex CLI";

bool isBlank(std::string_view text) { return unicode::trimSpace(text).empty(); }

// sessions/<yyyy>/<mm>/<dd> of the local calendar day `offset` days from today.
fs::path dayFolder(const fs::path& codexHome, int offset) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  year_month_day today{floor<days>(now)};
  if (const auto local = platform::localDateTime(duration_cast<seconds>(now.time_since_epoch()).count())) {
    today = year{local->year} / month{static_cast<unsigned>(local->month)} / day{static_cast<unsigned>(local->day)};
  }
  const year_month_day date{sys_days(today) + days(offset)};
  return codexHome / "sessions" / fmt::format("{:04d}", static_cast<int>(date.year())) /
         fmt::format("{:02d}", static_cast<unsigned>(date.month())) /
         fmt::format("{:02d}", static_cast<unsigned>(date.day()));
}

NativeSessionCandidate buildCandidate(const fs::path& file, CodexIdentity identity, const SourceState& state) {
  return NativeSessionCandidate{
      .id = std::move(identity.id),
      .name = {},
      .workingDirectory = std::move(identity.cwd),
      .modifiedAt = state.modifiedAt,
      .source = std::string(kSource),
      .resumable = codexRolloutHasTurns(file),
      .resumabilityKnown = true,
      .sourcePath = file.string(),
      .sourceFingerprint = state.fingerprint,
  };
}

// Lists one level of the sessions tree: a missing folder is empty, any other
// failure is the level's error.
Result<std::vector<DirEntry>> listLevel(const fs::path& folder, std::string_view failure) {
  auto entries = platform::listDirectory(folder);
  if (entries) return entries;
  if (entries.error().isNotExist()) return std::vector<DirEntry>{};
  return fail(errorf(failure, entries.error()));
}

void addRollouts(std::vector<fs::path>& files, const fs::path& folder, const std::vector<DirEntry>& entries) {
  for (const auto& entry : entries) {
    if (!entry.isDir && hasExtensionFold(entry.name, ".jsonl")) files.push_back(folder / entry.name);
  }
}

Status openAndClose(const fs::path& file) {
  auto fd = platform::openForRead(file);
  if (!fd) return fail(errorf("open Codex rollout: %w", fd.error()));
  if (auto closed = platform::closeFile(std::move(*fd), file); !closed)
    return fail(errorf("close Codex rollout: %w", closed.error()));
  return {};
}

// Everything discovery reads can be listed and opened.
Status checkReadable(const fs::path& codexHome) {
  std::vector<fs::path> files;
  const fs::path sessions = codexHome / "sessions";
  auto years = listLevel(sessions, "read Codex sessions directory: %w");
  if (!years) return fail(years.error());
  for (const auto& year : subdirectories(*years)) {
    auto months = listLevel(sessions / year, "read Codex session year directory: %w");
    if (!months) return fail(months.error());
    for (const auto& month : subdirectories(*months)) {
      auto days = listLevel(sessions / year / month, "read Codex session month directory: %w");
      if (!days) return fail(days.error());
      for (const auto& day : subdirectories(*days)) {
        const fs::path folder = sessions / year / month / day;
        auto entries = listLevel(folder, "read Codex session day directory: %w");
        if (!entries) return fail(entries.error());
        addRollouts(files, folder, *entries);
      }
    }
  }
  const fs::path archived = codexHome / "archived_sessions";
  auto entries = listLevel(archived, "read Codex archived sessions directory: %w");
  if (!entries) return fail(entries.error());
  addRollouts(files, archived, *entries);
  for (const auto& file : files) {
    if (auto opened = openAndClose(file); !opened) return opened;
  }
  return {};
}

}  // namespace

std::vector<std::string> CodexAdapter::captureBaseline(std::string_view workingDirectory) const {
  const fs::path codexHome = providerHome(env_, ".codex-cli");
  if (codexHome.empty() || isBlank(workingDirectory)) return {};
  UniqueIdentifiers ids;
  for (const int offset : {-1, 0, 1}) {
    for (const auto& file : codexRolloutsIn(dayFolder(codexHome, offset))) {
      const auto identity = codexRolloutIdentity(file);
      if (identity && sameDirectory(env_.paths, identity->cwd, workingDirectory)) ids.add(identity->id);
    }
  }
  return ids.take();
}

std::string CodexAdapter::captureNativeId(std::string_view output) const { return firstIdentifier(output); }

std::string CodexAdapter::confirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                                           std::string_view, const std::vector<std::string>& baseline) const {
  const std::string wanted(unicode::trimSpace(candidate));
  if (wanted.empty() || !hasIdentifier(wanted) || isBlank(workingDirectory)) return {};
  const fs::path codexHome = providerHome(env_, ".codex-cli");
  if (codexHome.empty() || stringSet(baseline).contains(wanted)) return {};
  // Names are matched as text: the candidate never becomes part of a pattern
  // or a path.
  const auto namesCandidate = [&](std::string_view name) {
    return name.substr(0, name.size() - std::string_view(".jsonl").size()).find(wanted) != std::string_view::npos;
  };
  for (const auto& file : codexAllRollouts(codexHome, namesCandidate)) {
    const auto identity = codexRolloutIdentity(file);
    if (identity && identity->id == wanted && sameDirectory(env_.paths, identity->cwd, workingDirectory)) {
      return wanted;
    }
  }
  return {};
}

std::vector<NativeSessionCandidate> CodexAdapter::discoverIncremental(
    std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const {
  const fs::path codexHome = providerHome(env_, ".codex-cli");
  if (codexHome.empty()) return {};
  const SourceGroups groups(previous);
  const auto titles = codexSessionTitles(codexHome);
  const auto inDirectory = [&](std::string_view recorded) {
    return sameDirectory(env_.paths, recorded, workingDirectory);
  };
  IdentifierSet accepted;
  std::vector<NativeSessionCandidate> found;
  for (const auto& file : codexAllRollouts(codexHome)) {
    const auto state = examineSource(file);
    if (!state) continue;
    NativeSessionCandidate candidate;
    if (const auto* earlier = groups.reusable(file.string(), state->fingerprint)) {
      candidate = *earlier;
    } else {
      auto identity = codexRolloutIdentity(file);
      if (!identity || !inDirectory(identity->cwd)) continue;
      candidate = buildCandidate(file, std::move(*identity), *state);
    }
    if (candidate.id.empty() || accepted.contains(candidate.id) || !inDirectory(candidate.workingDirectory)) continue;
    if (const auto title = titles.find(candidate.id); title != titles.end() && !title->second.empty()) {
      candidate.name = title->second;
    }
    accepted.insert(candidate.id);
    found.push_back(std::move(candidate));
  }
  return found;
}

Result<std::vector<NativeSessionCandidate>> CodexAdapter::discoverIncrementalChecked(
    std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const {
  const fs::path codexHome = providerHome(env_, ".codex-cli");
  if (codexHome.empty()) return std::vector<NativeSessionCandidate>{};
  if (auto readable = checkReadable(codexHome); !readable) return fail(readable.error());
  return discoverIncremental(workingDirectory, previous);
}

}  // namespace orvane::sessionadapter
