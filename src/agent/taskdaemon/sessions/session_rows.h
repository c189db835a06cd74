#pragma once
// Session records in state.db's sessions table: the session token is stored
// sealed with the route credential key, and the answer view members are
// never stored.

#include <string_view>

#include "agent/taskdaemon/ipc/session_record.h"
#include "common/error.h"

namespace orvane::localstore {
class Store;
struct SessionRow;
}  // namespace orvane::localstore

namespace orvane::taskdaemon {

// The state.db row of a session.
Result<localstore::SessionRow> sessionRow(const localstore::Store& store, const Session& session);
// The record of a stored payload, the token opened again (a token stored in
// the clear reads as it is).
Result<Session> sessionFromPayload(const localstore::Store& store, std::string_view sessionId,
                                   std::string_view payload);

}  // namespace orvane::taskdaemon
