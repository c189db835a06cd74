#include "agent/sessionadapter/codex_adapter.h"
#include "agent/sessionadapter/codex_files.h"
#include "agent/sessionadapter/identifier.h"
#include "agent/sessionadapter/line_reader.h"
#include "agent/sessionadapter/listing.h"
#include "agent/sessionadapter/readonly_database.h"
#include "common/json_fields.h"
#include "common/unicode.h"

namespace orvane::sessionadapter {
namespace {

namespace fs = std::filesystem;

// One line of the session index.
struct IndexLine {
  std::string id;
  std::string threadName;
};
constexpr auto kIndexLineRecord = json::record<IndexLine>(
    "codex.sessionIndexLine", json::field("id", &IndexLine::id), json::field("thread_name", &IndexLine::threadName));

// "thread_name" by "id", a later line replacing an earlier one.
std::map<std::string, std::string> readSessionIndex(const fs::path& file) {
  std::map<std::string, std::string> index;
  auto reader = LineReader::open(file, kMaxScannedLine);
  if (!reader) return index;
  while (const auto line = reader->next()) {
    const auto record = json::parse(*line);
    if (!record || !record->is_object()) continue;
    const auto entry = json::read(kIndexLineRecord, *record);
    if (!entry || !hasIdentifier(entry->id)) continue;
    index[entry->id] = std::string(unicode::trimSpace(entry->threadName));
  }
  return index;
}

// The threads of the newest state database that answers; older files and
// files without the name column are tried in turn.
std::optional<Rows> queryThreads(ReadOnlyDatabase& db) {
  if (auto rows = db.query("SELECT id, title, name FROM threads")) return std::move(*rows);
  if (auto rows = db.query("SELECT id, title, NULL FROM threads")) return std::move(*rows);
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::string> codexSessionTitles(const fs::path& codexHome) {
  const auto index = readSessionIndex(codexHome / "session_index.jsonl");
  auto titles = index;
  for (const auto& file : codexNumberedDatabases(codexHome, "state_")) {
    if (!platform::isRegularFile(file)) continue;
    auto db = ReadOnlyDatabase::open(file);
    if (!db) continue;
    auto rows = queryThreads(*db);
    if (!rows) continue;
    for (auto more = rows->next(); more && *more; more = rows->next()) {
      const auto id = rows->text(0);
      if (!id || !hasIdentifier(*id)) continue;
      const auto indexed = index.find(*id);
      const std::string fromIndex = indexed == index.end() ? std::string() : indexed->second;
      for (const std::string& value : {std::string(unicode::trimSpace(rows->nullableText(2).value_or(""))), fromIndex,
                                      std::string(unicode::trimSpace(rows->nullableText(1).value_or("")))}) {
        if (!value.empty()) {
          titles[*id] = value;
          break;
        }
      }
    }
    break;
  }
  return titles;
}

}  // namespace orvane::sessionadapter
