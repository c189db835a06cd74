// Agent snapshots: the installed state of each agent as the desktop last
// reported it.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/localstore/json_shape.h"
#include "agent/localstore/store.h"
#include "common/time_format.h"

namespace orvane::localstore {
namespace {

struct SnapshotItem {
  std::string id, status, version, path, detail;
};

struct SnapshotInput {
  std::vector<SnapshotItem> items;
  std::int64_t updatedAt = 0;
};

struct SnapshotEntry {
  std::string status, version, path, detail, checkedAt;
};

Result<SnapshotItem> decodeItem(const json::Value& value) {
  if (auto status = expectObjectOrNull(value); !status) return fail(status.error());
  SnapshotItem item;
  if (value.is_null()) return item;
  // "logPath" is accepted and not kept.
  const std::pair<const char*, std::string*> fields[] = {{"id", &item.id},
                                                         {"status", &item.status},
                                                         {"version", &item.version},
                                                         {"path", &item.path},
                                                         {"detail", &item.detail}};
  for (const auto& [key, field] : fields) {
    auto text = textMember(value, key);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  if (auto logPath = json::stringMember(value, "logPath"); !logPath) return fail(logPath.error());
  return item;
}

Result<SnapshotInput> decodeInput(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  if (auto status = expectObjectOrNull(*value); !status) return fail(status.error());
  SnapshotInput input;
  if (value->is_null()) return input;
  if (const json::Value* items = json::member(*value, "items"); items != nullptr) {
    if (auto status = expectArrayOrNull(*items); !status) return fail(status.error());
    for (auto it = items->begin(); items->is_array() && it != items->end(); ++it) {
      auto item = decodeItem(*it);
      if (!item) return fail(item.error());
      input.items.push_back(std::move(*item));
    }
  }
  auto updatedAt = json::intMember(*value, "updatedAt", INT64_MIN, INT64_MAX);
  if (!updatedAt) return fail(updatedAt.error());
  input.updatedAt = updatedAt->value_or(0);
  return input;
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
  json::Value items = json::Value::array();
  std::optional<std::int64_t> newest;
  auto status = (*db)->query(
      "SELECT agent_id, status, version, install_path, detail, checked_at FROM agent_snapshots ORDER BY agent_id", {},
      [&](const sqlite::Row& row) -> Status {
        // Members in sorted key order.
        json::Value item = json::Value::object();
        if (std::string detail = row.text(4); !detail.empty()) item["detail"] = detail;
        item["id"] = row.text(0);
        if (std::string path = row.text(3); !path.empty()) item["path"] = path;
        item["status"] = row.text(1);
        if (std::string version = row.text(2); !version.empty()) item["version"] = version;
        items.push_back(std::move(item));
        if (const auto checked = timefmt::parseRFC3339(row.text(5)); checked) {
          newest = std::max(newest.value_or(INT64_MIN), unixMillis(*checked));
        }
        return {};
      });
  if (!status) return fail(status.error());
  json::Value out = json::Value::object();
  out["items"] = std::move(items);
  out["updatedAt"] = newest.value_or(unixMillis(std::chrono::system_clock::now()));
  return json::marshal(out);
}

}  // namespace orvane::localstore
