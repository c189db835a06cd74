#pragma once
// The action table: every action word the daemon knows and its handler.
// Each service adds its own actions (its registerActions, in its actions
// file); the server looks a request's word up and runs the handler on the
// connection's worker.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "agent/taskdaemon/ipc/protocol.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

// One request → one reply; a handler never fails itself.
using ActionHandler = std::function<Response(const Request& request)>;
// An action that takes the connection over: it writes its replies and what
// it relays itself; the server closes the connection once it returns.
using StreamHandler = std::function<void(const Request& request, int connection)>;

class ActionTable {
 public:
  // Each word is added once; a second handler for a word is a programming
  // error (std::logic_error).
  void add(std::string_view action, ActionHandler handler);
  void addStream(std::string_view action, StreamHandler handler);
  // Null when the word is not in the table.
  const ActionHandler* find(std::string_view action) const;
  const StreamHandler* findStream(std::string_view action) const;

 private:
  void claim(std::string_view action) const;

  std::map<std::string, ActionHandler, std::less<>> actions_;
  std::map<std::string, StreamHandler, std::less<>> streams_;
};

// The replies that most handlers give.
Response replyError(const Error& error);
Response replyStatus(const Status& status);
// The value in `value`.
Response replyValue(Result<json::Value> value);

}  // namespace orvane::taskdaemon
