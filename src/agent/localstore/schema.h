#pragma once
// Creating and upgrading the tables of state.db, and the route clean-up that
// runs on every open.

#include "agent/localstore/sqlite.h"
#include "common/error.h"

namespace orvane::localstore {

// Every table but the route tables, then the reachability columns that older
// files lack.
Status migrate(sqlite::Connection& db);
// The route tables, then the clean-up of stale route rows in one transaction.
Status migrateRoutes(sqlite::Connection& db);

}  // namespace orvane::localstore
