#pragma once
// The signed-in account ("account_auth_session": "accountId", "accessToken")
// and the other values in daemon_kv that hold credentials: tokens and keys
// are sealed at rest with the route credential key, and handed back in the clear only to the daemon's own
// callers (the uid-checked peers of the endpoint).

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::localstore {

class Store;

// The stored form of the value of `key` (JSON text): every "accessToken",
// "refreshToken" and "apiKey" string member at any depth (also inside JSON
// text held in a string) sealed, everything else as it came (compacted).
// Text that is not JSON fails with "invalid state value".
Result<std::string> sealSecrets(const Store& store, std::string_view key, std::string_view valueText);
// The value with its sealed members opened again; a member stored in the
// clear by an older daemon is returned as it is.
Result<std::string> openSecrets(const Store& store, std::string_view key, std::string_view storedText);

// The two for "account_auth_session".
Result<std::string> sealAuthSession(const Store& store, std::string_view valueText);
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
