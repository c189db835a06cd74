#pragma once
// The legacy session list "sessions.json" in the data folder: read once per
// process into the store, all or nothing, and never written.

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "desktop/sessions/session_store.h"

namespace orvane::desktop {

inline constexpr std::string_view kSavedSessionsFile = "sessions.json";

using DataDirectoryLookup = std::function<Result<std::filesystem::path>()>;

// Makes sure the file has been taken into the session map; cheap after the
// first success. Fails with kSessionStateUnavailable on a broken lock and
// with the data folder's error text (the next call then tries again). A
// missing or unreadable file, or one that is not an array of valid records,
// contributes nothing and still counts as loaded. The whole load runs under
// the store's lock, so concurrent first callers wait for one load.
Status loadSavedSessions(SessionStore& store, const DataDirectoryLookup& dataDirectory);

}  // namespace orvane::desktop
