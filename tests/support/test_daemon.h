#pragma once
// A real task daemon for integration tests: a build of the agent program run
// as "daemon" on an endpoint and a state folder inside the test's temporary
// folder, with that folder's child environment. Tests set `env` (and, when
// they need to, the paths) before start(), restart it at will, and ask it in
// raw request lines or typed requests.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/taskdaemon/ipc/protocol.h"
#include "common/json.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace orvane::testing {

class TestDaemon {
 public:
  // `program` on `dir`/"daemon.sock" with its state in `dir`/"state".
  TestDaemon(std::string program, const TempDir& dir);

  // Starts the daemon with the endpoint and state flags and then `flags`
  // (a running one is ended first), and waits until it answers a ping; false
  // (the test failed) when it does not.
  bool start(std::vector<std::string> flags = {});
  // SIGKILL, so that the daemon gets no chance to do anything; its exit
  // status, nullopt when it had not ended within `timeout`.
  std::optional<int> kill(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the daemon's whole process tree.
  void stop() { process_.reset(); }
  // The running daemon.
  BackgroundProcess& process() { return *process_; }

  // `request` with the protocol version added, sent as one line; the parsed
  // reply, null (the test failed) when none came within `timeout`.
  json::Value ask(json::Value request, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // A typed request through the daemon client.
  taskdaemon::CallResult call(taskdaemon::Request request,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // commandSessionSpec (below) with this daemon's program.
  json::Value commandSessionSpec(const std::filesystem::path& folder, const std::string& id, const std::string& agent,
                                 const std::vector<std::string>& command,
                                 const std::filesystem::path& workingDirectory) const;

  // The socket the daemon serves: `endpoint` itself when it is a path; a name
  // is resolved under the runtime folder of `env` (XDG_RUNTIME_DIR), as the
  // daemon resolves it.
  std::string socketPath() const;

  std::string program;
  std::map<std::string, std::string> env;
  // A socket path or an endpoint name.
  std::string endpoint;
  std::filesystem::path stateDir;

 private:
  std::unique_ptr<BackgroundProcess> process_;
};

// The "session_start" record of a session that a daemon runs in the session
// host beside the agent program `program`, whose profile mode runs the
// published start (or resume) workflow of a runtime configuration cache
// written into `folder`: its one script runs `command` in the session's
// terminal.
json::Value commandSessionSpec(const std::filesystem::path& program, const std::filesystem::path& folder,
                               const std::string& id, const std::string& agent, const std::vector<std::string>& command,
                               const std::filesystem::path& workingDirectory);

// Asks `done` every `interval` until it holds or `timeout` has passed; its
// last answer.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::milliseconds interval = std::chrono::milliseconds(25));

}  // namespace orvane::testing
