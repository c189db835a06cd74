#include "support/attach_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "common/context.h"
#include "platform/fd_io.h"
#include "platform/pipe.h"
#include "platform/process_info.h"
#include "platform/tcp.h"

namespace orvane::testing {

FakeAttachDaemon::FakeAttachDaemon(const std::string& endpoint, Script script) : script_(std::move(script)) {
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

FakeAttachDaemon::~FakeAttachDaemon() {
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

std::vector<json::Value> FakeAttachDaemon::requests() {
  const std::lock_guard lock(mu_);
  return requests_;
}

std::vector<json::Value> FakeAttachDaemon::requestsOf(std::string_view action) {
  std::vector<json::Value> found;
  for (const json::Value& r : requests()) {
    if (r.value("action", "") == action) found.push_back(r);
  }
  return found;
}

std::string FakeAttachDaemon::streamInput() {
  const std::lock_guard lock(mu_);
  return streamInput_;
}

bool FakeAttachDaemon::waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

bool FakeAttachDaemon::waitForStream() {
  return waitUntil([this] {
    const std::lock_guard lock(mu_);
    return !streams_.empty();
  });
}

void FakeAttachDaemon::sendOnStreams(const std::string& bytes) {
  const std::lock_guard lock(mu_);
  for (int fd : streams_) (void)platform::sendAll(fd, bytes);
}

void FakeAttachDaemon::endStreams() {
  const std::lock_guard lock(mu_);
  for (int fd : streams_) platform::shutdownBoth(fd);
}

void FakeAttachDaemon::serve(const std::shared_ptr<UniqueFd>& connection) {
  const int fd = connection->get();
  // One byte at a time: what follows the request line is the stream's input.
  std::string line;
  char c = 0;
  while (true) {
    const auto n = platform::readSome(fd, std::span<char>(&c, 1));
    if (!n || *n != 1 || c == '\n') break;
    line += c;
  }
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
  (void)platform::sendAll(fd, reply);
  if (action != "session_stream" || !reply.starts_with(R"({"ok":true)")) return;

  {
    // The stream is known before its bootstrap can be seen, so that output
    // sent once the bootstrap has shown reaches it, after the bootstrap.
    const std::lock_guard lock(mu_);
    (void)platform::sendAll(fd, script_.bootstrap);
    streams_.push_back(fd);
  }
  changed_.notify_all();
  std::array<char, 4096> buffer{};
  while (true) {
    const auto n = platform::readSome(fd, buffer);
    if (!n || *n == 0) break;
    {
      const std::lock_guard lock(mu_);
      streamInput_.append(buffer.data(), *n);
    }
    changed_.notify_all();
  }
  const std::lock_guard lock(mu_);
  std::erase(streams_, fd);
}

SessionHost::SessionHost(const std::string& script, const std::string& token)
    : token_(token),
      process_({ORVANE_SESSION_HOST_BIN, "--program", "/bin/bash", "--args",
                json::marshal(json::Value::array({"-c", script})), "--token", token}) {
  const auto hello = process_.readLine(std::chrono::seconds(10));
  auto parsed = json::parse(hello.value_or(""));
  EXPECT_TRUE(parsed && parsed->is_object()) << "hello line: " << hello.value_or("(none)");
  if (parsed && parsed->is_object()) address_ = parsed->value("address", "");
}

json::Value askHostSnapshot(const std::string& address, const std::string& token) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return {};
  auto fd = platform::dialTcp("127.0.0.1" + address.substr(colon), Context::background());
  if (!fd) return {};
  (void)platform::sendAll(fd->get(), "ORVANE " + token + " SNAPSHOT\n");
  std::string reply;
  std::array<char, 65536> buffer{};
  while (true) {
    const auto n = platform::readSome(fd->get(), buffer);
    if (!n || *n == 0) break;
    reply.append(buffer.data(), *n);
  }
  return json::parse(reply).value_or(json::Value());
}

json::Value SessionHost::snapshot() { return askHostSnapshot(address_, token_); }

AttachRun::AttachRun(std::vector<std::string> args, const std::map<std::string, std::string>& env) {
  auto in = platform::makePipe();
  auto out = platform::makePipe();
  auto err = platform::makePipe();
  EXPECT_TRUE(in && out && err);
  if (!in || !out || !err) return;
  stdin_ = std::move(in->write);
  platform::SpawnOptions spawn;
  spawn.program = ORVANE_AGENT_BIN;
  spawn.args = {ORVANE_AGENT_BIN};
  spawn.args.insert(spawn.args.end(), args.begin(), args.end());
  spawn.environment = environmentEntries(env);
  spawn.stdinFd = in->read.get();
  spawn.stdoutFd = out->write.get();
  spawn.stderrFd = err->write.get();
  spawn.newSession = true;
  auto child = platform::spawnProcess(spawn);
  EXPECT_TRUE(child) << (child ? "" : child.error().message());
  if (child) child_ = std::move(*child);
  // Only the child holds the write ends from here on.
  out->write.reset();
  err->write.reset();
  readers_[0] = std::thread([this, fd = std::move(out->read)]() mutable { collect(std::move(fd), out_); });
  readers_[1] = std::thread([this, fd = std::move(err->read)]() mutable { collect(std::move(fd), err_); });
}

AttachRun::~AttachRun() {
  closeStdin();
  if (child_.valid() && !child_.reaped()) {
    (void)child_.killNow();
    (void)child_.wait();
  }
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
}

void AttachRun::type(const std::string& keys) { EXPECT_TRUE(platform::writeAll(stdin_.get(), keys)); }

bool AttachRun::shows(std::string_view part, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return contains(out_, part); });
}

std::optional<int> AttachRun::wait(std::chrono::milliseconds timeout) {
  const auto ended = platform::waitReady(child_.pidfd(), platform::Direction::read, Context(),
                                         std::chrono::steady_clock::now() + timeout);
  if (!ended || !*ended) return std::nullopt;
  auto status = child_.wait();
  for (std::thread& reader : readers_) {
    if (reader.joinable()) reader.join();
  }
  return status ? std::optional<int>(*status) : std::nullopt;
}

std::string AttachRun::out() {
  const std::lock_guard lock(mu_);
  return out_;
}

std::string AttachRun::err() {
  const std::lock_guard lock(mu_);
  return err_;
}

void AttachRun::collect(UniqueFd fd, std::string& target) {
  std::array<char, 4096> buffer{};
  while (true) {
    const auto n = platform::readSome(fd.get(), buffer);
    if (!n || *n == 0) return;
    {
      const std::lock_guard lock(mu_);
      target.append(buffer.data(), *n);
    }
    changed_.notify_all();
  }
}

Terminal::Terminal(std::vector<std::string> args, const std::map<std::string, std::string>& env, std::uint16_t rows,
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
  // The program is not waited for before the pidfd is open: its pid stays ours.
  auto pidfd = platform::openPidfd(*pid);
  EXPECT_TRUE(pidfd) << (pidfd ? "" : pidfd.error().message());
  child_ = platform::ChildProcess(*pid, pidfd ? std::move(*pidfd) : UniqueFd());
  reader_ = std::thread([this] {
    std::array<char, 4096> buffer{};
    while (true) {
      const auto n = platform::readSome(master_.get(), buffer);
      if (!n || *n == 0) return;
      {
        const std::lock_guard lock(mu_);
        screen_.append(buffer.data(), *n);
      }
      changed_.notify_all();
    }
  });
}

Terminal::~Terminal() {
  if (child_.valid() && !child_.reaped()) {
    (void)child_.killNow();
    (void)child_.wait();
  }
  if (reader_.joinable()) reader_.join();
}

platform::TerminalModes Terminal::modes() const {
  auto now = pty_ ? pty_->modes() : Result<platform::TerminalModes>(fail("no terminal"));
  EXPECT_TRUE(now) << (now ? "" : now.error().message());
  return now ? *now : platform::TerminalModes{};
}

void Terminal::type(std::string_view keys) { EXPECT_TRUE(platform::writeAll(master_.get(), keys)); }

void Terminal::resize(std::uint16_t rows, std::uint16_t cols) { EXPECT_TRUE(pty_->resize(rows, cols)); }

std::string Terminal::screen() {
  const std::lock_guard lock(mu_);
  return screen_;
}

bool Terminal::shows(std::string_view part, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return contains(screen_, part); });
}

std::optional<int> Terminal::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto status = child_.tryWait()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orvane::testing
