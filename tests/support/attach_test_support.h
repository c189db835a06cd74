#pragma once
// What the tests of the console attach modes share: a stand-in task daemon,
// a real session host, and an attach run on pipes or in a pseudo terminal.
// The programs are the agent and session host builds the suite depends on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/pseudo_terminal.h"
#include "platform/unique_fd.h"
#include "support/subprocess.h"

namespace orvane::testing {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A stand-in task daemon: it answers the actions of the attach modes from a
// script, keeps every request, and holds each stream connection open so
// that a test can send output on it, read what the attach typed, and end it.
class FakeAttachDaemon {
 public:
  struct Script {
    std::string attachInfo =
        R"({"ok":true,"session":{"id":"s1","status":"running"},"attach":{"endpoint":"127.0.0.1:9","token":"t"}})";
    std::string stream = R"({"ok":true})";
    std::string bootstrap = "BOOT";
    std::string status = R"({"ok":true,"session":{"id":"s1","status":"running"}})";
    std::string heartbeat = R"({"ok":true,"session":{"id":"s1","status":"running"}})";
  };

  FakeAttachDaemon(const std::string& endpoint, Script script);
  ~FakeAttachDaemon();

  // Every request so far, as parsed JSON, in arrival order.
  std::vector<json::Value> requests();
  std::vector<json::Value> requestsOf(std::string_view action);
  // What the attach sent on its stream connections after the request line.
  std::string streamInput();

  // Waits until `ready` holds; it is checked whenever something arrives and
  // at least every 20 ms (it may look at the daemon through its accessors).
  bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool waitForStream();

  // Writes live output on every open stream.
  void sendOnStreams(const std::string& bytes);
  // Closes every open stream, as the daemon does when the session ends or
  // another window takes control.
  void endStreams();

 private:
  void serve(const std::shared_ptr<UniqueFd>& connection);

  Script script_;
  std::optional<platform::LocalListener> listener_;
  std::thread accepter_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
  std::vector<json::Value> requests_;
  std::vector<int> streams_;
  std::string streamInput_;
};

// A session host's SNAPSHOT reply, asked on its loopback port (`address` is
// "host:port"); null when it cannot be reached.
json::Value askHostSnapshot(const std::string& address, const std::string& token);

// The real session host running `script` in bash, with its hello line read.
class SessionHost {
 public:
  explicit SessionHost(const std::string& script, const std::string& token = "host-token");

  const std::string& address() const { return address_; }
  const std::string& token() const { return token_; }
  void kill() { process_.kill(); }

  // The host's SNAPSHOT reply.
  json::Value snapshot();

 private:
  std::string token_;
  BackgroundProcess process_;
  std::string address_;
};

// The agent program in its own session (no controlling terminal), standard
// input a pipe the test writes, standard output and error collected.
class AttachRun {
 public:
  AttachRun(std::vector<std::string> args, const std::map<std::string, std::string>& env);
  ~AttachRun();

  pid_t pid() const { return child_.pid(); }
  void type(const std::string& keys);
  void closeStdin() { stdin_.reset(); }
  void signal(int sig) { (void)child_.kill(sig); }

  // Waits until standard output holds `part`.
  bool shows(std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The exit status once the program has ended within `timeout` (it is
  // killed otherwise), with both outputs complete.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::string out();
  std::string err();

 private:
  void collect(UniqueFd fd, std::string& target);

  platform::ChildProcess child_;
  UniqueFd stdin_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread readers_[2];
};

// The attach mode in a pseudo terminal whose master end the test holds.
class Terminal {
  static constexpr std::chrono::milliseconds kPatience{10000};

 public:
  Terminal(std::vector<std::string> args, const std::map<std::string, std::string>& env, std::uint16_t rows,
           std::uint16_t cols);
  ~Terminal();

  platform::TerminalModes modes() const;
  const platform::TerminalModes& before() const { return before_; }
  bool running() { return child_.valid() && !wait(std::chrono::milliseconds(0)); }

  void type(std::string_view keys);
  void resize(std::uint16_t rows, std::uint16_t cols);
  void signal(int sig) { (void)child_.kill(sig); }
  std::string screen();

  bool shows(std::string_view part, std::chrono::milliseconds timeout = kPatience);
  // The exit status once the program ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = kPatience);

 private:
  std::optional<platform::PseudoTerminal> pty_;
  UniqueFd master_;
  platform::TerminalModes before_{};
  platform::ChildProcess child_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string screen_;
};

}  // namespace orvane::testing
