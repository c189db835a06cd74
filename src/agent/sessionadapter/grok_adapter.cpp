#include "agent/sessionadapter/grok_adapter.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include "agent/sessionadapter/baseline.h"
#include "agent/sessionadapter/fingerprint.h"
#include "agent/sessionadapter/identifier.h"
#include "agent/sessionadapter/listing.h"
#include "agent/sessionadapter/readonly_database.h"
#include "agent/sessionadapter/reuse.h"
#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::sessionadapter {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSource = "Grok";

bool isBlank(std::string_view text) { return unicode::trimSpace(text).empty(); }

// A folder of this machine, so cleaned by the host's rules.
fs::path grokHome(const Environment& env) {
  const fs::path home = providerHome(env, ".grok");
  return home.empty() ? home : fs::path(PathPolicy::host().clean(home.string()));
}

fs::path databasePath(const fs::path& home) { return home / "sessions" / "session_search.sqlite"; }

// nullopt when the database does not exist.
Result<std::optional<ReadOnlyDatabase>> openGrokSearch(const fs::path& path) {
  auto state = examineSource(path);
  if (!state) {
    if (state.error().isNotExist()) return std::optional<ReadOnlyDatabase>();
    return fail(state.error());
  }
  if (!state->regular) return fail(Error(sprintf("Grok session database is not a regular file: %s", path.string())));
  auto db = ReadOnlyDatabase::open(path);
  if (!db) return fail(db.error());
  return std::optional<ReadOnlyDatabase>(std::move(*db));
}

std::vector<std::string> grokSearchSessionIDs(const fs::path& home, const PathPolicy& paths,
                                              std::string_view workingDirectory) {
  auto db = openGrokSearch(databasePath(home));
  if (!db || !*db) return {};
  auto rows = (*db)->query("SELECT session_id, cwd FROM session_docs WHERE cwd = ? COLLATE NOCASE",
                           {paths.clean(workingDirectory)});
  if (!rows) return {};
  std::vector<std::string> ids;
  for (auto more = rows->next(); more && *more; more = rows->next()) {
    auto id = rows->text(0);
    const auto cwd = rows->text(1);
    if (id && cwd && hasIdentifier(*id) && sameDirectory(paths, *cwd, workingDirectory)) ids.push_back(std::move(*id));
  }
  return ids;
}

bool grokSearchSessionExists(const fs::path& home, const PathPolicy& paths, std::string_view workingDirectory,
                             const std::string& candidate) {
  auto db = openGrokSearch(databasePath(home));
  if (!db || !*db) return false;
  auto rows = (*db)->query("SELECT cwd FROM session_docs WHERE session_id = ? LIMIT 1", {candidate});
  if (!rows) return false;
  const auto more = rows->next();
  if (!more || !*more) return false;
  const auto cwd = rows->text(0);
  return cwd && sameDirectory(paths, *cwd, workingDirectory);
}

// The first JSON value of a session's summary file.
struct GrokInfo {
  std::string id;
  std::string cwd;
};
struct GrokSummary {
  std::string summary;
  GrokInfo info;
};

constexpr auto kGrokInfoRecord =
    json::record<GrokInfo>("struct", json::field("id", &GrokInfo::id), json::field("cwd", &GrokInfo::cwd));
constexpr auto kGrokSummaryRecord = json::record<GrokSummary>(
    "struct", json::field("summary", &GrokSummary::summary), json::field("info", &GrokSummary::info, kGrokInfoRecord));

Result<GrokSummary> decodeSummary(std::string_view content) {
  auto value = json::parseFirst(content);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(json::typeError(*value, "struct"));
  return json::read(kGrokSummaryRecord, *value);
}

std::optional<GrokSummary> readSummary(const fs::path& file) {
  auto content = platform::readFile(file);
  if (!content) return std::nullopt;
  auto summary = decodeSummary(*content);
  return summary ? std::optional<GrokSummary>(std::move(*summary)) : std::nullopt;
}

// Candidates are never built from a name that would leave the sessions
// folder or look into another session's.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

bool grokLegacySessionExists(const fs::path& home, const PathPolicy& paths, std::string_view workingDirectory,
                             const std::string& candidate) {
  if (!isPlainName(candidate)) return false;
  const fs::path sessions = home / "sessions";
  for (const auto& workspace : readDirOrEmpty(sessions)) {
    const auto summary = readSummary(sessions / workspace.name / candidate / "summary.json");
    if (summary && summary->info.id == candidate && sameDirectory(paths, summary->info.cwd, workingDirectory)) {
      return true;
    }
  }
  return false;
}

// Every regular summary.json of sessions/<workspace>/<session>, in name order.
Result<std::vector<fs::path>> grokLegacySummariesChecked(const fs::path& home) {
  const fs::path sessions = home / "sessions";
  std::vector<fs::path> files;
  auto workspaces = platform::listDirectory(sessions);
  if (!workspaces) {
    if (workspaces.error().isNotExist()) return files;
    return fail(errorf("read Grok sessions directory: %w", workspaces.error()));
  }
  for (const auto& workspace : subdirectories(*workspaces)) {
    auto folders = platform::listDirectory(sessions / workspace);
    if (!folders) {
      if (folders.error().isNotExist()) continue;
      return fail(errorf("read Grok workspace directory: %w", folders.error()));
    }
    for (const auto& session : subdirectories(*folders)) {
      const fs::path file = sessions / workspace / session / "summary.json";
      auto state = examineSource(file);
      if (!state) {
        if (state.error().isNotExist()) continue;
        return fail(errorf("stat Grok session summary: %w", state.error()));
      }
      if (state->regular) files.push_back(file);
    }
  }
  return files;
}

class Discovery {
 public:
  Discovery(const PathPolicy& paths, std::string_view workingDirectory,
            const std::vector<NativeSessionCandidate>& previous)
      : paths_(paths), workingDirectory_(workingDirectory), groups_(previous) {}

  // Database rows; an unchanged database (main file and its "-wal") is taken
  // over whole without being opened.
  Status database(const fs::path& path) {
    const std::string fingerprint = sourceFingerprint(path);
    if (unchangedDatabaseCandidates(path.string(), fingerprint)) return {};
    auto db = openGrokSearch(path);
    if (!db) return fail(errorf("open Grok session database: %w", db.error()));
    if (!*db) return {};
    std::string sql = "SELECT session_id, cwd, updated_at, title FROM session_docs";
    std::vector<SqlParam> params;
    if (!isBlank(workingDirectory_)) {
      sql += " WHERE cwd = ?";
      params.emplace_back(paths_.clean(workingDirectory_));
    }
    auto rows = (*db)->query(sql, params);
    if (!rows) return fail(errorf("query Grok session database: %w", rows.error()));
    for (;;) {
      const auto more = rows->next();
      if (!more) return fail(errorf("iterate Grok session rows: %w", more.error()));
      if (!*more) return {};
      auto id = rows->text(0);
      auto cwd = rows->text(1);
      auto updatedAt = rows->integer(2);
      auto title = rows->text(3);
      const Error* unreadable = !id          ? &id.error()
                                : !cwd       ? &cwd.error()
                                : !updatedAt ? &updatedAt.error()
                                : !title     ? &title.error()
                                             : nullptr;
      if (unreadable != nullptr) return fail(errorf("read Grok session row: %w", *unreadable));
      if (!hasIdentifier(*id) || taken_.contains(*id)) continue;
      take(NativeSessionCandidate{
          .id = std::move(*id),
          .name = std::string(unicode::trimSpace(*title)),
          .workingDirectory = std::move(*cwd),
          .modifiedAt = grokUpdatedTime(*updatedAt),
          .source = std::string(kSource),
          .resumable = true,
          .resumabilityKnown = true,
          .sourcePath = path.string(),
          .sourceFingerprint = fingerprint,
      });
    }
  }

  Status summary(const fs::path& file) {
    const std::string fingerprint = sourceFingerprint(file);
    if (const auto* earlier = groups_.reusable(file.string(), fingerprint)) {
      if (inDirectory(earlier->workingDirectory) && !taken_.contains(earlier->id)) take(*earlier);
      return {};
    }
    auto content = platform::readFile(file);
    if (!content) return fail(errorf("open Grok session summary: %w", content.error()));
    auto summary = decodeSummary(*content);
    if (!summary) return fail(errorf("decode Grok session summary: %w", summary.error()));
    if (!hasIdentifier(summary->info.id) || isBlank(summary->info.cwd)) {
      return fail(Error(sprintf("Grok session summary has invalid identity: %s", file.string())));
    }
    if (!inDirectory(summary->info.cwd) || taken_.contains(summary->info.id)) return {};
    auto state = examineSource(file);
    if (!state) return fail(errorf("stat Grok session summary: %w", state.error()));
    take(NativeSessionCandidate{
        .id = std::move(summary->info.id),
        .name = std::string(unicode::trimSpace(summary->summary)),
        .workingDirectory = std::move(summary->info.cwd),
        .modifiedAt = state->modifiedAt,
        .source = std::string(kSource),
        .resumable = true,
        .resumabilityKnown = true,
        .sourcePath = file.string(),
        // The fingerprint from before the read: a change during the read
        // then shows on the next refresh.
        .sourceFingerprint = fingerprint,
    });
    return {};
  }

  std::vector<NativeSessionCandidate> take() { return std::move(found_); }

 private:
  bool unchangedDatabaseCandidates(const std::string& path, const std::string& fingerprint) {
    const auto& earlier = groups_.of(path);
    if (fingerprint == kMissingFingerprint || earlier.empty()) return false;
    for (const auto* candidate : earlier) {
      if (candidate->sourceFingerprint != fingerprint) return false;
    }
    for (const auto* candidate : earlier) take(*candidate);
    return true;
  }

  bool inDirectory(std::string_view recorded) const { return sameDirectory(paths_, recorded, workingDirectory_); }

  void take(NativeSessionCandidate candidate) {
    taken_.insert(candidate.id);
    found_.push_back(std::move(candidate));
  }

  const PathPolicy& paths_;
  std::string_view workingDirectory_;
  SourceGroups groups_;
  IdentifierSet taken_;
  std::vector<NativeSessionCandidate> found_;
};

}  // namespace

timefmt::TimePoint grokUpdatedTime(std::int64_t updatedAt) {
  using namespace std::chrono;
  if (updatedAt > 100'000'000'000) return timefmt::TimePoint(duration_cast<timefmt::TimePoint::duration>(milliseconds(updatedAt)));
  return timefmt::TimePoint(duration_cast<timefmt::TimePoint::duration>(seconds(updatedAt)));
}

std::vector<std::string> GrokAdapter::captureBaseline(std::string_view workingDirectory) const {
  const fs::path home = grokHome(env_);
  if (home.empty() || isBlank(workingDirectory)) return {};
  return grokSearchSessionIDs(home, env_.paths, workingDirectory);
}

std::string GrokAdapter::confirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                                          std::string_view, const std::vector<std::string>& baseline) const {
  const std::string wanted(unicode::trimSpace(candidate));
  const fs::path home = grokHome(env_);
  if (home.empty() || wanted.empty() || !hasIdentifier(wanted) || stringSet(baseline).contains(wanted)) return {};
  if (grokSearchSessionExists(home, env_.paths, workingDirectory, wanted) ||
      grokLegacySessionExists(home, env_.paths, workingDirectory, wanted)) {
    return wanted;
  }
  return {};
}

Result<std::vector<NativeSessionCandidate>> GrokAdapter::discoverIncrementalChecked(
    std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const {
  const fs::path home = grokHome(env_);
  if (home.empty()) return std::vector<NativeSessionCandidate>{};
  Discovery discovery(env_.paths, workingDirectory, previous);
  if (auto rows = discovery.database(databasePath(home)); !rows) return fail(rows.error());
  auto summaries = grokLegacySummariesChecked(home);
  if (!summaries) return fail(summaries.error());
  for (const auto& file : *summaries) {
    if (auto taken = discovery.summary(file); !taken) return fail(taken.error());
  }
  return discovery.take();
}

}  // namespace orvane::sessionadapter
