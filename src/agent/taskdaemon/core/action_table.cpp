#include "agent/taskdaemon/core/action_table.h"

#include <stdexcept>

namespace orvane::taskdaemon {

void ActionTable::claim(std::string_view action) const {
  if (actions_.contains(action) || streams_.contains(action)) {
    throw std::logic_error("action added twice: " + std::string(action));
  }
}

void ActionTable::add(std::string_view action, ActionHandler handler) {
  claim(action);
  actions_.emplace(action, std::move(handler));
}

void ActionTable::addStream(std::string_view action, StreamHandler handler) {
  claim(action);
  streams_.emplace(action, std::move(handler));
}

const ActionHandler* ActionTable::find(std::string_view action) const {
  const auto found = actions_.find(action);
  return found == actions_.end() ? nullptr : &found->second;
}

const StreamHandler* ActionTable::findStream(std::string_view action) const {
  const auto found = streams_.find(action);
  return found == streams_.end() ? nullptr : &found->second;
}

Response replyError(const Error& error) { return Response::failure(error.message()); }

Response replyStatus(const Status& status) { return status ? Response::success() : replyError(status.error()); }

Response replyValue(Result<json::Value> value) {
  if (!value) return replyError(value.error());
  Response reply = Response::success();
  reply.value = std::move(*value);
  return reply;
}

}  // namespace orvane::taskdaemon
