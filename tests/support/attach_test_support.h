#pragma once
// What the tests of the console attach modes share: a stand-in task daemon,
// a real session host, and an attach run on pipes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "common/json.h"
#include "platform/unique_fd.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/pseudo_terminal.h"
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

  FakeAttachDaemon(const std::string& endpoint, Script script) : script_(std::move(script)) {
    auto listener = platform::LocalListener::listen(endpoint);
    EXPECT_TRUE(listener) << (listener ? "" : listener.error().message());
    if (!listener) return;
    listener_.emplace(std::move(*listener));
    accepter_ = std::thread([this] {
      while (true) {
        auto peer = listener_->accept(Context::background());
        if (!peer) return;
        const std::lock_guard lock(mu_);
        workers_.emplace_back([this, fd = std::make_shared<UniqueFd>(std::move(*peer))] { serve(fd); });
      }
    });
  }

  ~FakeAttachDaemon() {
    if (listener_) listener_->close();
    if (accepter_.joinable()) accepter_.join();
    endStreams();
    std::vector<std::thread> workers;
    {
      const std::lock_guard lock(mu_);
      workers.swap(workers_);
    }
    for (std::thread& worker : workers) worker.join();
  }

  // Every request so far, as parsed JSON, in arrival order.
  std::vector<json::Value> requests() {
    const std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<json::Value> requestsOf(std::string_view action) {
    std::vector<json::Value> found;
    for (const json::Value& r : requests()) {
      if (r.value("action", "") == action) found.push_back(r);
    }
    return found;
  }
  // What the attach sent on its stream connections after the request line.
  std::string streamInput() {
    const std::lock_guard lock(mu_);
    return streamInput_;
  }

  // Waits until `ready` holds; it is checked whenever something arrives and
  // at least every 20 ms (it may look at the daemon through its accessors).
  bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  bool waitForStream() {
    return waitUntil([this] {
      const std::lock_guard lock(mu_);
      return !streams_.empty();
    });
  }

  // Writes live output on every open stream.
  void sendOnStreams(const std::string& bytes) {
    const std::lock_guard lock(mu_);
    for (int fd : streams_) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Closes every open stream, as the daemon does when the session ends or
  // another window takes control.
  void endStreams() {
    const std::lock_guard lock(mu_);
    for (int fd : streams_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  void serve(const std::shared_ptr<UniqueFd>& connection) {
    const int fd = connection->get();
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    auto request = json::parse(line);
    const std::string action = request ? request->value("action", "") : "";
    {
      const std::lock_guard lock(mu_);
      if (request) requests_.push_back(*request);
    }
    changed_.notify_all();
    std::string reply = R"({"ok":false,"error":"unsupported action"})";
    if (action == "session_attach_info") reply = script_.attachInfo;
    if (action == "session_resize") reply = R"({"ok":true})";
    if (action == "session_status") reply = script_.status;
    if (action == "session_control_heartbeat") reply = script_.heartbeat;
    if (action == "session_stream") reply = script_.stream;
    reply += "\n";
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    if (action != "session_stream" || !reply.starts_with(R"({"ok":true)")) return;

    {
      // The stream is known before its bootstrap can be seen, so that output
      // sent once the bootstrap has shown reaches it, after the bootstrap.
      const std::lock_guard lock(mu_);
      (void)::send(fd, script_.bootstrap.data(), script_.bootstrap.size(), MSG_NOSIGNAL);
      streams_.push_back(fd);
    }
    changed_.notify_all();
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      {
        const std::lock_guard lock(mu_);
        streamInput_.append(buffer, static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
    const std::lock_guard lock(mu_);
    std::erase(streams_, fd);
  }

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

// The real session host running `script` in bash, with its hello line read.
class SessionHost {
 public:
  explicit SessionHost(const std::string& script, const std::string& token = "host-token")
      : token_(token),
        process_({ORVANE_SESSION_HOST_BIN, "--program", "/bin/bash", "--args",
                  json::marshal(json::Value::array({"-c", script})), "--token", token}) {
    const auto hello = process_.readLine(std::chrono::seconds(10));
    auto parsed = json::parse(hello.value_or(""));
    EXPECT_TRUE(parsed && parsed->is_object()) << "hello line: " << hello.value_or("(none)");
    if (parsed && parsed->is_object()) address_ = parsed->value("address", "");
  }

  const std::string& address() const { return address_; }
  const std::string& token() const { return token_; }
  void kill() { process_.kill(); }

  // The host's SNAPSHOT reply.
  json::Value snapshot() {
    const auto colon = address_.rfind(':');
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(static_cast<std::uint16_t>(std::stoi(address_.substr(colon + 1))));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) return {};
    const std::string line = "ORVANE " + token_ + " SNAPSHOT\n";
    (void)::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
    return json::parse(reply).value_or(json::Value());
  }

 private:
  std::string token_;
  BackgroundProcess process_;
  std::string address_;
};

// The agent program in its own session (no controlling terminal), standard
// input a pipe the test writes, standard output and error collected.
class AttachRun {
 public:
  AttachRun(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    UniqueFd inRead(in[0]), outWrite(out[1]), errWrite(err[1]);
    stdin_.reset(in[1]);
    platform::SpawnOptions spawn;
    spawn.program = ORVANE_AGENT_BIN;
    spawn.args = {ORVANE_AGENT_BIN};
    spawn.args.insert(spawn.args.end(), args.begin(), args.end());
    spawn.environment = environmentEntries(env);
    spawn.stdinFd = inRead.get();
    spawn.stdoutFd = outWrite.get();
    spawn.stderrFd = errWrite.get();
    spawn.newSession = true;
    auto child = platform::spawnProcess(spawn);
    EXPECT_TRUE(child) << (child ? "" : child.error().message());
    if (child) child_ = std::move(*child);
    readers_[0] = std::thread([this, fd = out[0]] { collect(fd, out_); });
    readers_[1] = std::thread([this, fd = err[0]] { collect(fd, err_); });
  }
  ~AttachRun() {
    closeStdin();
    if (child_.valid() && !child_.reaped()) {
      (void)child_.kill(SIGKILL);
      (void)child_.wait();
    }
    for (std::thread& reader : readers_) {
      if (reader.joinable()) reader.join();
    }
  }

  pid_t pid() const { return child_.pid(); }
  void type(const std::string& keys) { EXPECT_EQ(::write(stdin_.get(), keys.data(), keys.size()), ssize_t(keys.size())); }
  void closeStdin() { stdin_.reset(); }
  void signal(int sig) { (void)child_.kill(sig); }

  // Waits until standard output holds `part`.
  bool shows(std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return contains(out_, part); });
  }
  // The exit status once the program has ended within `timeout` (it is
  // killed otherwise), with both outputs complete.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd p{child_.pidfd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    auto status = child_.wait();
    for (std::thread& reader : readers_) {
      if (reader.joinable()) reader.join();
    }
    return status ? std::optional<int>(*status) : std::nullopt;
  }
  std::string out() {
    const std::lock_guard lock(mu_);
    return out_;
  }
  std::string err() {
    const std::lock_guard lock(mu_);
    return err_;
  }

 private:
  void collect(int fd, std::string& target) {
    UniqueFd owned(fd);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      {
        const std::lock_guard lock(mu_);
        target.append(buffer, static_cast<std::size_t>(n));
      }
      changed_.notify_all();
    }
  }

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
           std::uint16_t cols) {
    auto pty = platform::PseudoTerminal::open(rows, cols);
    EXPECT_TRUE(pty) << (pty ? "" : pty.error().message());
    if (!pty) return;
    pty_.emplace(std::move(*pty));
    auto master = pty_->duplicateMaster();
    EXPECT_TRUE(master);
    if (!master) return;
    master_ = std::move(*master);
    before_ = modes();
    auto pid = pty_->spawn({ORVANE_AGENT_BIN, std::move(args), environmentEntries(env), ""});
    EXPECT_TRUE(pid) << (pid ? "" : pid.error().message());
    if (!pid) return;
    pid_ = *pid;
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(master_.get(), buffer, sizeof buffer)) > 0) {
        {
          const std::lock_guard lock(mu_);
          screen_.append(buffer, static_cast<std::size_t>(n));
        }
        changed_.notify_all();
      }
    });
  }
  ~Terminal() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int ignored = 0;
      ::waitpid(pid_, &ignored, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  termios modes() const {
    termios now{};
    EXPECT_EQ(::tcgetattr(master_.get(), &now), 0);
    return now;
  }
  const termios& before() const { return before_; }
  bool running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }

  void type(std::string_view keys) { EXPECT_EQ(::write(master_.get(), keys.data(), keys.size()), ssize_t(keys.size())); }
  void resize(std::uint16_t rows, std::uint16_t cols) { EXPECT_TRUE(pty_->resize(rows, cols)); }
  void signal(int sig) { ::kill(pid_, sig); }
  std::string screen() {
    const std::lock_guard lock(mu_);
    return screen_;
  }

  bool shows(std::string_view part, std::chrono::milliseconds timeout = kPatience) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return contains(screen_, part); });
  }
  // The exit status once the program ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int raw = 0;
      const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      if (status_ || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  std::optional<platform::PseudoTerminal> pty_;
  UniqueFd master_;
  termios before_{};
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string screen_;
};

}  // namespace orvane::testing
