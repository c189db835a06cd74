#pragma once
// The desktop's key-value state ("state_get", "state_put"): plain values in
// state.db's key-value table, two keys in tables of their own, and the keys
// that belong to the API routing, which the routing stores. Its only lock is
// the store's.

#include <memory>
#include <optional>
#include <string_view>

#include "agent/taskdaemon/core/action_table.h"
#include "agent/taskdaemon/core/neighbours.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::localstore {
class Store;
}

namespace orvane::taskdaemon {

class State : public std::enable_shared_from_this<State> {
 public:
  State(std::shared_ptr<localstore::Store> store, std::shared_ptr<RoutingService> routing);

  // state_get, state_put.
  void registerActions(ActionTable& table);

  Response get(const Request& request);
  Response put(const Request& request);

 private:
  // The two keys whose values live in tables of their own.
  Result<std::optional<json::Value>> getStructured(std::string_view key);
  Result<bool> putStructured(std::string_view key, std::string_view text);

  const std::shared_ptr<localstore::Store> store_;
  const std::shared_ptr<RoutingService> routing_;
};

// Removes up to four levels of {"key": <key>, "value": ...} wrapping from a
// state value.
json::Value unwrapStateEnvelope(std::string_view key, json::Value value);
// The same over the value's text: the unwrapped value keeps its exact text.
json::RawValue unwrapStateEnvelope(std::string_view key, json::RawValue value);

}  // namespace orvane::taskdaemon
