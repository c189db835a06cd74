#pragma once
// The named-pipe stand-in: a Unix-domain stream socket in a private folder,
// one server per name (flock), peers checked by uid.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/unique_fd.h"

namespace orvane {
class Context;
}

namespace orvane::platform {

// "\\.\pipe\<Name>" → "<runtime dir>/orvane/<Name>.sock"; an absolute path is
// the socket path itself; any other text is taken as a name.
std::string socketPathForEndpoint(std::string_view endpoint);
// The same under the runtime folder of another environment (a child's).
std::string socketPathForEndpoint(std::string_view endpoint, const std::filesystem::path& runtimeFolder);

class LocalListener {
 public:
  // Creates the folder (0700, must be ours), takes the exclusive lock
  // "<socket stem>.lock" beside the socket, removes a stale socket file and
  // binds. A second listener on the same endpoint fails with
  // "create named pipe <endpoint>: another daemon is serving it".
  static Result<LocalListener> listen(std::string_view endpoint);

  LocalListener() = default;
  LocalListener(LocalListener&&) noexcept;
  LocalListener& operator=(LocalListener&&) noexcept;
  ~LocalListener();

  // Next peer of this uid or root (others are dropped silently). Ends with
  // the context's error when ctx ends, errClosed() after close().
  Result<UniqueFd> accept(const Context& ctx);
  // Stops listening: wakes a thread blocked in accept, removes the socket
  // file and releases the lock. Safe to call from another thread and more
  // than once.
  void close();

  const std::string& endpoint() const;
  const std::string& socketPath() const;

 private:
  struct State;
  explicit LocalListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A fresh Unix-domain stream socket, close-on-exec and not yet connected,
// for clients whose event loop connects it.
Result<UniqueFd> newUnixStreamSocket();

// Connects to the server of `endpoint`. Nobody serving it (no socket file,
// or one left by a server that died) fails at once with "open <endpoint>: no
// such file or directory"; other failures give their system message; a busy listener is retried every
// 10 ms until ctx ends (then the context's error).
Result<UniqueFd> connectLocal(std::string_view endpoint, const Context& ctx);

}  // namespace orvane::platform
