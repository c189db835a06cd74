#include "desktop/sessions/saved_sessions.h"

#include "platform/files.h"

namespace orvane::desktop {

Status loadSavedSessions(SessionStore& store, const DataDirectoryLookup& dataDirectory) {
  BreakableLock lock(store.mu);
  if (lock.broken()) return fail(std::string(kSessionStateUnavailable));
  if (store.loaded) return {};
  auto folder = dataDirectory();
  if (!folder) return fail(folder.error());
  if (auto text = platform::readFile(*folder / kSavedSessionsFile)) {
    if (auto saved = decodeSessionRecords(*text)) {
      for (auto& record : *saved) {
        std::string id = record.sessionId;
        store.sessions.insert_or_assign(std::move(id), std::move(record));
      }
    }
  }
  store.loaded = true;
  return {};
}

}  // namespace orvane::desktop
