// Agent snapshots: the installed state of each agent as the desktop last
// reported it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/localstore/store.h"
#include "common/json_fields.h"
#include "common/time_format.h"

namespace orvane::localstore {
namespace {

// One agent's state as the desktop reports it and as it is read back.
struct SnapshotItem {
  std::string detail, id, logPath, path, status, version;  // logPath: accepted, not kept
};

struct SnapshotReport {
  std::vector<SnapshotItem> items;
  std::int64_t updatedAt = 0;  // Unix milliseconds
};

struct SnapshotEntry {
  std::string status, version, path, detail, checkedAt;
};

using json::field;
using json::omitEmpty;

// Members in sorted key order, as the report was first written.
constexpr auto kSnapshotItemRecord = json::record<SnapshotItem>(
    "object",
    field("detail", &SnapshotItem::detail, omitEmpty),
    field("id", &SnapshotItem::id),
    field("logPath", &SnapshotItem::logPath, omitEmpty),
    field("path", &SnapshotItem::path, omitEmpty),
    field("status", &SnapshotItem::status),
    field("version", &SnapshotItem::version, omitEmpty));

constexpr auto kSnapshotReportRecord = json::record<SnapshotReport>(
    "object",
    field("items", &SnapshotReport::items, kSnapshotItemRecord, {.goType = "array"}),
    field("updatedAt", &SnapshotReport::updatedAt, {.goType = "int64"}));

Result<SnapshotReport> decodeInput(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return json::read(kSnapshotReportRecord, *value);
}

std::int64_t unixMillis(timefmt::TimePoint time) {
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

bool isSettled(const std::string& status) { return status == "installed" || status == "not-installed"; }
bool isTransient(const std::string& status) { return status == "error" || status == "checking"; }

sqlite::Param nullWhenEmpty(const std::string& text) {
  return text.empty() ? sqlite::Param(nullptr) : sqlite::Param(std::string_view(text));
}

}  // namespace

Status Store::putAgentSnapshots(std::string_view jsonText) {
  auto input = decodeInput(jsonText);
  if (!input) return fail(input.error());
  const auto checkTime = timefmt::formatRFC3339NanoUTC(
      input->updatedAt >= 1 ? timefmt::TimePoint(std::chrono::milliseconds(input->updatedAt))
                            : std::chrono::system_clock::now());
  auto db = connection();
  if (!db) return fail(db.error());
  sqlite::Connection& conn = **db;
  return sqlite::inTransaction(conn, [&]() -> Status {
    std::map<std::string, SnapshotEntry> stored;
    auto status = conn.query("SELECT agent_id, status, version, install_path, detail, checked_at FROM agent_snapshots",
                             {}, [&](const sqlite::Row& row) -> Status {
                               if (std::string id = row.text(0); !id.empty()) {
                                 stored[id] = {row.text(1), row.text(2), row.text(3), row.text(4), row.text(5)};
                               }
                               return {};
                             });
    if (!status) return status;
    // An empty list clears the table; otherwise the report merges into it.
    std::map<std::string, SnapshotEntry> merged = input->items.empty() ? decltype(stored){} : std::move(stored);
    for (SnapshotItem& item : input->items) {
      if (item.id.empty() || item.status.empty()) continue;
      if (item.status == "not_installed") item.status = "not-installed";
      // A passing check or error does not hide a known install state.
      if (const auto held = merged.find(item.id);
          held != merged.end() && isSettled(held->second.status) && isTransient(item.status)) {
        continue;
      }
      merged[item.id] = {item.status, item.version, item.path, item.detail, checkTime};
    }
    if (status = conn.exec("DELETE FROM agent_snapshots"); !status) return status;
    for (const auto& [id, entry] : merged) {
      if (entry.status.empty()) continue;
      status = conn.exec(
          "INSERT INTO agent_snapshots (agent_id, status, version, install_path, detail, checked_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {id, entry.status, nullWhenEmpty(entry.version), nullWhenEmpty(entry.path), nullWhenEmpty(entry.detail),
           entry.checkedAt});
      if (!status) return status;
    }
    return {};
  });
}

Result<std::optional<std::string>> Store::getAgentSnapshots() {
  auto db = connection();
  if (!db) return fail(db.error());
  SnapshotReport report;
  std::optional<std::int64_t> newest;
  auto status = (*db)->query(
      "SELECT agent_id, status, version, install_path, detail, checked_at FROM agent_snapshots ORDER BY agent_id", {},
      [&](const sqlite::Row& row) -> Status {
        SnapshotItem item;
        item.detail = row.text(4);
        item.id = row.text(0);
        item.path = row.text(3);
        item.status = row.text(1);
        item.version = row.text(2);
        report.items.push_back(std::move(item));
        if (const auto checked = timefmt::parseRFC3339(row.text(5)); checked) {
          newest = std::max(newest.value_or(INT64_MIN), unixMillis(*checked));
        }
        return {};
      });
  if (!status) return fail(status.error());
  report.updatedAt = newest.value_or(unixMillis(std::chrono::system_clock::now()));
  return json::marshal(json::write(kSnapshotReportRecord, report));
}

}  // namespace orvane::localstore
