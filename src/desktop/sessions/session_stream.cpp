#include "desktop/sessions/session_stream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/context.h"
#include "common/encoding.h"
#include "common/unicode.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/lifecycle/exit_flags.h"
#include "desktop/sessions/session_failures.h"
#include "desktop/sessions/session_ids.h"
#include "platform/fd_io.h"
#include "platform/pipe.h"

namespace orvane::desktop {
namespace {

constexpr SessionFailureKind kStartFailure{"session-stream-start", "session_attach_failed", "stream-start",
                                           "打开应用内会话终端失败"};
constexpr SessionFailureKind kWriteFailure{"session-write", "session_input_failed", "input", "发送会话输入失败"};
constexpr SessionFailureKind kCloseFailure{"session-stream-close", "session_attach_failed", "stream-close",
                                           "关闭应用内会话终端失败"};

// What the helper wrote to standard error, filled by the error reader and
// read by the pump once the reader is done.
struct ErrorBuffer {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  std::string bytes;

  void finish() {
    {
      const std::lock_guard lock(mu);
      done = true;
    }
    finished.notify_all();
  }
  std::string await() {
    std::unique_lock lock(mu);
    finished.wait(lock, [this] { return done; });
    return std::move(bytes);
  }
};

void readErrors(UniqueFd pipe, const std::shared_ptr<ErrorBuffer>& buffer) {
  std::string bytes;
  std::array<char, 4096> chunk{};
  while (bytes.size() < kStreamErrorLimit) {
    const std::size_t want = std::min(chunk.size(), kStreamErrorLimit - bytes.size());
    const auto n = platform::readSome(pipe.get(), std::span<char>(chunk.data(), want));
    if (!n || *n == 0) break;
    bytes.append(chunk.data(), *n);
  }
  pipe.reset();
  {
    const std::lock_guard lock(buffer->mu);
    buffer->bytes = std::move(bytes);
  }
  buffer->finish();
}

void killHelper(StreamHelper& helper) {
  BreakableLock lock(helper.mu);
  if (!lock.broken()) (void)helper.process.killNow();
}

// Whether the helper ended with exit code 0, waiting for its end.
bool awaitHelperEnd(StreamHelper& helper) {
  while (true) {
    std::optional<int> status;
    {
      BreakableLock lock(helper.mu);
      if (lock.broken()) return false;
      status = helper.process.tryWait();
    }
    if (status) return *status == 0;
    // The pidfd turns readable at the end, so an open stream's thread sleeps
    // until then instead of waking 50 times a second; without one, it polls.
    const int pidfd = helper.process.pidfd();
    const std::array<int, 1> watched{pidfd};
    const auto period = pidfd >= 0 ? std::chrono::milliseconds(std::chrono::minutes(1)) : kStreamExitPoll;
    (void)platform::waitAnyReadable(watched, std::chrono::steady_clock::now() + period);
  }
}

// Removes what the stream left, without touching a newer stream of the
// session. The inputs that this stream took over close now: their helpers
// are still running only if this stream never took control at the daemon.
void forgetStream(SessionStore& sessions, const std::string& streamId, const std::string& sessionId) {
  BreakableLock lock(sessions.mu);
  if (lock.broken()) return;
  sessions.streamHelpers.erase(streamId);
  sessions.retiredInputs.erase(streamId);
  std::erase_if(sessions.retiredInputs, [&](const auto& entry) { return entry.second.takenBy == streamId; });
  const auto link = sessions.streamLinks.find(sessionId);
  if (link != sessions.streamLinks.end() && link->second == streamId) {
    sessions.streamInputs.erase(sessionId);
    sessions.streamLinks.erase(link);
  } else {
    std::erase_if(sessions.streamLinks, [&](const auto& entry) { return entry.second == streamId; });
  }
}

struct Pump {
  SessionStore* sessions;
  std::string streamId;
  std::string sessionId;
  UniqueFd output;
  std::shared_ptr<StreamHelper> helper;
  std::shared_ptr<ErrorBuffer> errors;
  StreamEvents events;

  void run() {
    std::string buffer(kStreamReadSize, '\0');
    while (true) {
      const auto n = platform::readSome(output.get(), std::span<char>(buffer.data(), buffer.size()));
      if (!n || *n == 0) break;
      const json::Value event{{"type", "data"},
                              {"data", encoding::base64StdEncode(std::string_view(buffer.data(), *n))}};
      if (!events(event)) {
        killHelper(*helper);
        break;
      }
    }
    const bool normalEnd = awaitHelperEnd(*helper);
    const std::string standardError = errors->await();
    if (normalEnd) {
      (void)events(json::Value{{"type", "closed"}});
    } else {
      (void)events(json::Value{{"type", "error"}, {"message", streamFailureMessage(standardError)}});
    }
    forgetStream(*sessions, streamId, sessionId);
  }
};

// Undoes a start whose threads could not run: the entries go, the helper is
// ended and reaped.
void abandonStream(SessionStore& sessions, const std::string& streamId, const std::string& sessionId,
                   const std::shared_ptr<StreamHelper>& helper) {
  forgetStream(sessions, streamId, sessionId);
  BreakableLock lock(helper->mu);
  if (lock.broken()) return;
  (void)helper->process.killNow();
  (void)helper->process.wait();
}

Result<std::string> startStream(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                                StreamEvents events) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  std::string streamId = newStreamId();
  auto agent = tasks.wiring().locateAgent();
  if (!agent) return fail(agent.error());

  const std::string unavailable = std::string(kStreamUnavailable) + "：";
  auto input = platform::makeSocketPair();
  auto output = platform::makePipe();
  auto errors = platform::makePipe();
  if (!input || !output || !errors) {
    const Error& why = !input ? input.error() : !output ? output.error() : errors.error();
    return fail(unavailable + why.message());
  }
  platform::SpawnOptions command =
      helperCommand(agent->string(), {"terminal-attach", "--daemon-endpoint", *endpoint, "--session-id", sessionId,
                                      "--attachment-kind", "app"});
  command.newProcessGroup = true;
  command.stdinFd = input->read.get();
  command.stdoutFd = output->write.get();
  command.stderrFd = errors->write.get();
  if (auto allowed = ensureLaunchAllowed(); !allowed) return fail(unavailable + allowed.error().message());
  auto child = platform::spawnProcess(command);
  if (!child) return fail(unavailable + child.error().message());
  input->read.reset();
  output->write.reset();
  errors->write.reset();
  // A helper that stops reading must not hold a write forever.
  (void)platform::setBlocking(input->write.get(), false);

  auto helper = std::make_shared<StreamHelper>();
  helper->process = std::move(*child);
  auto streamInput = std::make_shared<StreamInput>();
  streamInput->fd = std::move(input->write);
  {
    BreakableLock lock(sessions.mu);
    if (lock.broken()) {
      // The pipes close with this scope; the helper ends by itself.
      lock.unlock();
      try {
        reapInBackground(helper->process);
      } catch (const std::system_error&) {
        (void)helper->process.killNow();
        (void)helper->process.wait();
      }
      return fail(std::string(kSessionStateUnavailable));
    }
    // The older stream's input stays open until the daemon has moved the
    // session's control over and ended that stream.
    if (const auto older = sessions.streamLinks.find(sessionId); older != sessions.streamLinks.end()) {
      if (const auto input = sessions.streamInputs.find(sessionId); input != sessions.streamInputs.end()) {
        sessions.retiredInputs.insert_or_assign(older->second, RetiredInput{streamId, std::move(input->second)});
      }
    }
    sessions.streamHelpers.insert_or_assign(streamId, helper);
    sessions.streamInputs.insert_or_assign(sessionId, streamInput);
    sessions.streamLinks.insert_or_assign(sessionId, streamId);
  }
  streamInput.reset();

  auto errorBuffer = std::make_shared<ErrorBuffer>();
  try {
    std::thread(readErrors, std::move(errors->read), errorBuffer).detach();
  } catch (const std::system_error& failure) {
    abandonStream(sessions, streamId, sessionId, helper);
    return fail(unavailable + failure.what());
  }
  auto pump = std::make_shared<Pump>(
      Pump{&sessions, streamId, sessionId, std::move(output->read), helper, errorBuffer, std::move(events)});
  try {
    std::thread([pump] { pump->run(); }).detach();
  } catch (const std::system_error& failure) {
    // The error reader ends with the helper.
    abandonStream(sessions, streamId, sessionId, helper);
    return fail(unavailable + failure.what());
  }
  return streamId;
}

}  // namespace

std::string streamFailureMessage(std::string_view standardError) {
  const std::string text = unicode::toValidUtf8(standardError);
  const std::string_view trimmed = unicode::trimSpace(text);
  if (trimmed.find(kStreamTakenOver) != std::string_view::npos) return std::string(kStreamTakenOver);
  if (trimmed.empty()) return std::string(kStreamUnavailable);
  return std::string(kStreamDisconnected);
}

Result<std::string> decodeStrictBase64(std::string_view text) {
  if (text.size() % 4 != 0) return fail(std::string(kStreamInputInvalid));
  auto bytes = encoding::base64StdDecode(text);
  // The one canonical spelling only: no line breaks, no stray bits.
  if (!bytes || encoding::base64StdEncode(*bytes) != text) return fail(std::string(kStreamInputInvalid));
  return std::move(*bytes);
}

Result<std::string> startSessionStream(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                                       StreamEvents events) {
  auto started = startStream(sessions, tasks, sessionId, std::move(events));
  if (!started) return fail(recordSessionFailure(tasks, sessionId, kStartFailure, started.error()));
  return started;
}

Status writeSessionInput(SessionStore& sessions, TaskStore& tasks, const std::string& sessionId,
                         std::string_view data) {
  const auto failed = [&](std::string_view text) {
    return fail(recordSessionFailure(tasks, sessionId, kWriteFailure, Error(std::string(text))));
  };
  auto bytes = decodeStrictBase64(data);
  if (!bytes) return failed(kStreamInputInvalid);
  std::shared_ptr<StreamInput> input;
  {
    BreakableLock lock(sessions.mu);
    if (lock.broken()) return failed(kSessionStateUnavailable);
    const auto found = sessions.streamInputs.find(sessionId);
    if (found == sessions.streamInputs.end()) return failed(kStreamTakenOver);
    input = found->second;
  }
  if (bytes->empty()) return {};
  BreakableLock lock(input->mu);
  if (lock.broken()) return failed(kStreamInputUnavailable);
  const auto deadline = std::chrono::steady_clock::now() + kStreamInputWriteLimit;
  if (!platform::sendAll(input->fd.get(), *bytes, Context::background(), deadline)) return failed(kStreamInputBroken);
  return {};
}

Status closeSessionStream(SessionStore& sessions, TaskStore& tasks, const std::string& streamId) {
  std::shared_ptr<StreamHelper> helper;
  std::shared_ptr<StreamInput> input;
  std::shared_ptr<StreamInput> retired;
  {
    BreakableLock lock(sessions.mu);
    if (lock.broken()) {
      return fail(recordSessionFailure(tasks, std::nullopt, kCloseFailure, Error(std::string(kSessionStateUnavailable))));
    }
    const auto link = std::find_if(sessions.streamLinks.begin(), sessions.streamLinks.end(),
                                   [&](const auto& entry) { return entry.second == streamId; });
    if (const auto found = sessions.streamHelpers.find(streamId); found != sessions.streamHelpers.end()) {
      helper = std::move(found->second);
      sessions.streamHelpers.erase(found);
    }
    if (link != sessions.streamLinks.end()) {
      if (const auto found = sessions.streamInputs.find(link->first); found != sessions.streamInputs.end()) {
        input = std::move(found->second);
        sessions.streamInputs.erase(found);
      }
    }
    std::erase_if(sessions.streamLinks, [&](const auto& entry) { return entry.second == streamId; });
    if (const auto found = sessions.retiredInputs.find(streamId); found != sessions.retiredInputs.end()) {
      retired = std::move(found->second.input);
      sessions.retiredInputs.erase(found);
    }
  }
  // The last holder closes the input: the helper reads its end and ends.
  input.reset();
  retired.reset();
  if (!helper) return {};
  const auto deadline = std::chrono::steady_clock::now() + kStreamCloseGrace;
  while (true) {
    {
      BreakableLock lock(helper->mu);
      if (lock.broken() || helper->process.tryWait()) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    const std::array<int, 1> watched{helper->process.pidfd()};
    (void)platform::waitAnyReadable(watched, std::min(deadline, std::chrono::steady_clock::now() + kStreamExitPoll));
  }
  BreakableLock lock(helper->mu);
  if (!lock.broken() && !helper->process.tryWait()) {
    (void)helper->process.killNow();
    (void)helper->process.wait();
  }
  return {};
}

}  // namespace orvane::desktop
