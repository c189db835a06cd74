#pragma once
// The signed-in account ("account_auth_session": "accountId", "accessToken")
// as kept in daemon_kv: the access token is sealed at rest with the route
// credential key, and handed back in the clear only to the daemon's own
// callers (the uid-checked peers of the endpoint).

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::localstore {

class Store;

// The stored form of an account_auth_session value (JSON text): every
// top-level access token member sealed, everything else as it came
// (compacted). Text that is not JSON fails with "invalid state value".
Result<std::string> sealAuthSession(const Store& store, std::string_view valueText);
// The value with its sealed members opened again; a member stored in the
// clear by an older daemon is returned as it is.
Result<std::string> openAuthSession(const Store& store, std::string_view storedText);

// The signed-in account, its token in the clear. An empty accountId means
// nobody is signed in: no entry, or one that does not read as a session.
struct AccountSession {
  std::string accountId;
  std::string accessToken;
};
// Fails only when the database or the token's opening fails.
Result<AccountSession> readAccountSession(Store& store);

}  // namespace orvane::localstore
