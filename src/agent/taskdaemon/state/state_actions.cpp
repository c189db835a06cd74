// "state_get" and "state_put": the daemon's key-value state for the desktop,
// with the two keys kept in tables of their own and the keys that belong to
// the API routing.

#include <string_view>

#include "agent/localstore/store.h"
#include "agent/localstore/account_session.h"
#include "agent/localstore/routing_state.h"
#include "agent/taskdaemon/state/state.h"

namespace orvane::taskdaemon {
namespace {

constexpr std::string_view kAgentSnapshotsKey = "agent_snapshots";
constexpr std::string_view kAPIReachabilityKey = "api_reachability";
constexpr std::string_view kConfigCachePrefix = "agent-api-config-cache:";

bool isRoutingKey(std::string_view key) { return key == localstore::kAccountAuthSessionKey || key.starts_with(kConfigCachePrefix); }

// The generic form plain values are kept in: every number a double (written
// in its shortest form), object members sorted when written.
json::Value normalized(const json::Value& value) {
  if (value.is_number()) return json::Value(value.get<double>());
  if (value.is_array()) {
    json::Value list = json::Value::array();
    for (const json::Value& item : value) list.push_back(normalized(item));
    return list;
  }
  if (value.is_object()) {
    json::Value object = json::Value::object();
    for (auto it = value.begin(); it != value.end(); ++it) object[it.key()] = normalized(it.value());
    return object;
  }
  return value;
}

Result<json::Value> parseStored(Result<std::optional<std::string>> stored) {
  if (!stored) return fail(stored.error());
  return json::parse(stored->value_or("null"));
}

}  // namespace

State::State(std::shared_ptr<localstore::Store> store, std::shared_ptr<RoutingService> routing)
    : store_(std::move(store)), routing_(std::move(routing)) {}

void State::registerActions(ActionTable& table) {
  table.add("state_get", [self = shared_from_this()](const Request& request) { return self->get(request); });
  table.add("state_put", [self = shared_from_this()](const Request& request) { return self->put(request); });
}

json::Value unwrapStateEnvelope(std::string_view key, json::Value value) {
  for (int level = 0; level < 4; ++level) {
    if (!value.is_object() || value.size() != 2) break;
    const auto wrappedKey = value.find("key");
    if (wrappedKey == value.end() || !wrappedKey->is_string() || wrappedKey->get_ref<const std::string&>() != key) break;
    const auto inner = value.find("value");
    if (inner == value.end()) break;
    json::Value next = *inner;
    value = std::move(next);
  }
  return value;
}

Result<std::optional<json::Value>> State::getStructured(std::string_view key) {
  if (key == kAgentSnapshotsKey) {
    auto value = parseStored(store_->getAgentSnapshots());
    if (!value) return fail(value.error());
    return std::optional<json::Value>(std::move(*value));
  }
  if (key == kAPIReachabilityKey) {
    auto stored = store_->getAPIReachability();
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<json::Value>();
    auto value = json::parse(**stored);
    if (!value) return fail(value.error());
    return std::optional<json::Value>(std::move(*value));
  }
  return std::optional<json::Value>();
}

Result<bool> State::putStructured(std::string_view key, const json::Value& value) {
  Status written;
  if (key == kAgentSnapshotsKey) {
    written = store_->putAgentSnapshots(json::marshal(value));
  } else if (key == kAPIReachabilityKey) {
    written = store_->putAPIReachability(json::marshal(value));
  } else {
    return false;
  }
  if (!written) return fail(written.error());
  // The key-value row under the same name is an older copy.
  if (auto deleted = store_->deleteKey(key); !deleted) return fail(deleted.error());
  return true;
}

Response State::get(const Request& request) {
  if (request.key.empty()) return Response::failure("key is required");
  auto structured = getStructured(request.key);
  if (!structured) return Response::failure(structured.error().message());
  Response reply = Response::success();
  if (*structured) {
    reply.value = std::move(**structured);
    return reply;
  }
  auto stored = store_->getRaw(request.key);
  if (!stored) return Response::failure(stored.error().message());
  if (!*stored) return reply;
  std::string text = std::move(**stored);
  if (isRoutingKey(request.key)) {
    // The peer is a uid-checked process of this user: it gets its tokens
    // and keys back.
    auto opened = localstore::openSecrets(*store_, request.key, text);
    if (!opened) return Response::failure(opened.error().message());
    text = std::move(*opened);
  }
  auto value = json::parse(text);
  if (!value) return Response::failure(value.error().message());
  reply.value = unwrapStateEnvelope(request.key, std::move(*value));
  return reply;
}

Response State::put(const Request& request) {
  if (request.key.empty() || !request.value) return Response::failure("key and value are required");
  const json::Value value = unwrapStateEnvelope(request.key, *request.value);
  if (isRoutingKey(request.key)) {
    if (auto put = routing_->putRoutingState(request.key, json::marshal(value)); !put) {
      return Response::failure(put.error().message());
    }
    return Response::success();
  }
  auto handled = putStructured(request.key, value);
  if (!handled) return Response::failure(handled.error().message());
  if (*handled) return Response::success();
  if (auto put = store_->putRaw(request.key, json::marshalSorted(normalized(value))); !put) {
    return Response::failure(put.error().message());
  }
  return Response::success();
}

}  // namespace orvane::taskdaemon
