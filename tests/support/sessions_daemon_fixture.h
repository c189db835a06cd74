#pragma once
// Terminal sessions through a real daemon process and real session hosts:
// the agent program is the daemon, and its profile mode runs the published
// start workflow of each test's runtime cache inside the host.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/taskdaemon/ipc/protocol.h"
#include "support/raw_client.h"
#include "common/encoding.h"
#include "common/json.h"
#include "platform/fd_io.h"
#include "platform/pipe.h"
#include "platform/unique_fd.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace orvane::testing {

// One window streaming a session through the daemon with the two-way
// client: the test writes its keys and reads what it shows.
class SessionWindow {
 public:
  SessionWindow(const std::string& endpoint, const std::string& sessionId, const std::string& attachment) {
    auto in = platform::makePipe();
    auto out = platform::makePipe();
    EXPECT_TRUE(in && out);
    if (in) {
      keysRead_ = std::move(in->read);
      keys_ = std::move(in->write);
    }
    if (out) {
      screen_ = std::move(out->read);
      screenWrite_ = std::move(out->write);
    }
    taskdaemon::Request request;
    request.action = "session_stream";
    request.sessionId = sessionId;
    request.taskId = attachment;
    request.attachmentKind = "terminal";
    done_ = std::async(std::launch::async, [=, this] {
      return taskdaemon::bridge(ctx_, endpoint, keysRead_.get(), screenWrite_.get(), request);
    });
  }
  ~SessionWindow() {
    ctx_.cancel();
    if (done_.valid()) done_.wait();
    // Ends the bridge's input copy before its descriptor goes.
    keys_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void type(const std::string& text) { EXPECT_TRUE(platform::writeAll(keys_.get(), text)); }

  // Reads the window until `needle` has been shown (within `timeout`).
  bool shows(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (shown_.find(needle) == std::string::npos) {
      std::array<char, 4096> buffer{};
      const auto n = platform::readSome(screen_.get(), buffer, Context(), deadline);
      if (!n || *n == 0) return false;
      shown_.append(buffer.data(), *n);
    }
    return true;
  }
  bool showsAnything(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return shows(std::string(1, '\x1b'), timeout);
  }

  bool endsWithin(std::chrono::milliseconds limit) { return done_.wait_for(limit) == std::future_status::ready; }
  taskdaemon::BridgeResult result() { return done_.get(); }

 private:
  Context ctx_ = Context::withCancel(Context::background());
  UniqueFd keysRead_, keys_, screen_, screenWrite_;
  std::string shown_;
  std::future<taskdaemon::BridgeResult> done_;
};

// What polling a session's output gave: the output so far, and the failure
// that ended the polling early.
struct PolledOutput {
  std::string output;
  std::optional<Error> error;
};

// A daemon in a fresh temporary folder, with helpers to start sessions whose
// profile run executes a given command.
class SessionsDaemonFixture : public ::testing::Test {
 protected:
  void startDaemon(const std::string& version = "7.7.7") { ASSERT_TRUE(daemon.start({"--version", version})); }

  taskdaemon::CallResult ask(taskdaemon::Request request) { return daemon.call(std::move(request)); }

  // The start request of a session whose profile run executes `command`.
  json::Value spec(const std::string& id, const std::vector<std::string>& command) {
    return daemon.commandSessionSpec(tmp.path(), id, "agent-x", command, tmp.path());
  }

  taskdaemon::CallResult startRequest(const std::string& id, const std::vector<std::string>& command) {
    taskdaemon::Request request;
    request.action = "session_start";
    request.session = spec(id, command);
    return ask(std::move(request));
  }

  // Polls the host through "session_attach" until `needle` has appeared
  // (within 10 s) or a poll fails.
  PolledOutput pollOutput(const std::string& id, const std::string& needle) {
    PolledOutput polled;
    std::uint64_t cursor = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (polled.output.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      taskdaemon::Request request;
      request.action = "session_attach";
      request.sessionId = id;
      request.cursor = cursor;
      auto answered = ask(std::move(request));
      if (answered.error) {
        polled.error = std::move(answered.error);
        break;
      }
      const json::Value& value = answered.response.value.value();
      cursor = value["cursor"].get<std::uint64_t>();
      polled.output += encoding::base64StdDecode(value["output"].get<std::string>()).value_or("");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return polled;
  }

  TempDir tmp;
  TestDaemon daemon{ORVANE_AGENT_BIN, tmp};
  std::map<std::string, std::string>& env = daemon.env;
  const std::string& endpoint = daemon.endpoint;
  const std::filesystem::path& stateDir = daemon.stateDir;
};

}  // namespace orvane::testing
