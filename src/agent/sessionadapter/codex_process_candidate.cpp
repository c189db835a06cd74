#include <chrono>
#include <set>

#include "agent/sessionadapter/codex_adapter.h"
#include "agent/sessionadapter/codex_files.h"
#include "agent/sessionadapter/listing.h"
#include "agent/sessionadapter/readonly_database.h"
#include "common/gofmt.h"
#include "common/time_format.h"

namespace orvane::sessionadapter {
namespace {

constexpr std::chrono::seconds kLogQueryDeadline{3};

struct LogQuery {
  std::string sql;
  std::vector<SqlParam> params;
};

// Threads logged since `since` by any of the processes; identifiers 0 and 1
// never identify a Codex process. Empty when no process qualifies.
std::optional<LogQuery> threadsOfProcesses(const std::vector<int>& processIDs, timefmt::TimePoint since) {
  LogQuery query;
  query.params.emplace_back(
      static_cast<std::int64_t>(std::chrono::floor<std::chrono::seconds>(since.time_since_epoch()).count()));
  std::string conditions;
  for (const int pid : processIDs) {
    if (pid <= 1) continue;
    if (!conditions.empty()) conditions += " OR ";
    conditions += "process_uuid LIKE ?";
    query.params.emplace_back(sprintf("pid:%d:%%", pid));
  }
  if (conditions.empty()) return std::nullopt;
  query.sql = "SELECT DISTINCT thread_id FROM logs WHERE ts >= ? AND thread_id IS NOT NULL AND (" + conditions +
              ") LIMIT 32";
  return query;
}

}  // namespace

std::string CodexAdapter::codexProcessCandidate(std::string_view workingDirectory, const std::vector<int>& processIDs,
                                                std::string_view observationStartedAt,
                                                const std::vector<std::string>& baseline) const {
  const auto since = timefmt::parseRFC3339(observationStartedAt);
  if (!since || processIDs.empty()) return {};
  const auto query = threadsOfProcesses(processIDs, *since);
  if (!query) return {};
  const auto codexHome = providerHome(env_, ".codex-cli");
  if (codexHome.empty()) return {};
  for (const auto& file : codexNumberedDatabases(codexHome, "logs_")) {
    if (!platform::isRegularFile(file)) continue;
    std::vector<std::string> threads;
    {
      auto db = ReadOnlyDatabase::open(file);
      if (!db) continue;
      auto rows = db->query(query->sql, query->params, std::chrono::steady_clock::now() + kLogQueryDeadline);
      if (!rows) continue;
      for (;;) {
        const auto more = rows->next();
        if (!more) return {};
        if (!*more) break;
        if (auto thread = rows->text(0)) threads.push_back(std::move(*thread));
      }
    }
    // Only the newest log database that answers counts, and only an answer
    // naming exactly one session of this directory.
    std::set<std::string> confirmed;
    for (const auto& thread : threads) {
      if (auto id = confirmCandidate(workingDirectory, thread, observationStartedAt, baseline); !id.empty()) {
        confirmed.insert(std::move(id));
      }
    }
    return confirmed.size() == 1 ? *confirmed.begin() : std::string();
  }
  return {};
}

std::string codexProcessCandidate(std::string_view workingDirectory, const std::vector<int>& processIDs,
                                  std::string_view observationStartedAt, const std::vector<std::string>& baseline) {
  return CodexAdapter().codexProcessCandidate(workingDirectory, processIDs, observationStartedAt, baseline);
}

}  // namespace orvane::sessionadapter
