#pragma once
// The page's commands run through the real dispatcher with the agent
// families registered, a TaskStore whose daemon is the agent program a test
// names, and a temporary data root, runtime folder and router address. The
// daemon of the folder is stopped when the test ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/agents/commands/agent_commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/commands/immediate_main_thread.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/commands/diagnostics_commands.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/process_output.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/commands/session_commands.h"
#include "support/desktop_folders.h"
#include "support/temp_dir.h"

namespace orvane::desktop::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AgentCommandsFixture : public ::testing::Test {
 protected:
  // The daemon's and every helper's program is agentProgram_, which a test
  // may set in its constructor.
  AgentCommandsFixture() {
    DaemonClientWiring wiring;
    wiring.locateAgent = [this]() -> Result<fs::path> { return agentProgram_; };
    wiring.diagnostics = &diagnostics_;
    wiring.reportLine = [](std::string_view) {};
    // No restart behind the test's back once it has stopped the daemon.
    wiring.timings.supervisorPeriod = std::chrono::hours(1);
    state_.manage(std::make_unique<TaskStore>(std::move(wiring)));
    registerDiagnosticsCommands(registry_, diagnostics_);
    // The session side forwards to sessions_, which a test may change.
    registerAgentCommands(registry_, [this](CommandContext&) -> AgentSessionSide {
      return {[this](std::string_view agentId) { return sessions_.hasLiveSession(agentId); },
              [this](const AgentActionRequest& request) { return sessions_.startSession(request); },
              [this](std::string_view agentId) { return sessions_.stopSessions(agentId); }};
    });
    registerSessionControlCommands(registry_, defaultSessionNeighbours());
  }

  TaskStore& store() { return *state_.tryGet<TaskStore>(); }
  fs::path stateDir() const { return dir_.stateDir(); }

  // The answer as the page gets it.
  CommandAnswer invoke(const std::string& command, json::Value args = json::Value::object()) {
    std::promise<CommandAnswer> answered;
    auto answer = answered.get_future();
    Invocation invocation{command, std::move(args), 0,
                          [&answered](CommandAnswer result) { answered.set_value(std::move(result)); }};
    EXPECT_TRUE(dispatcher_.dispatch(invocation)) << command;
    EXPECT_EQ(answer.wait_for(60s), std::future_status::ready) << command;
    return answer.get();
  }

  json::Value value(const std::string& command, json::Value args = json::Value::object()) {
    const CommandAnswer answer = invoke(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
    return json::Value::parse(answer.json);
  }

  std::string failure(const std::string& command, json::Value args = json::Value::object()) {
    const CommandAnswer answer = invoke(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command << ": " << answer.json;
    return json::Value::parse(answer.json).get<std::string>();
  }

  std::vector<json::Value> records() const { return dir_.diagnosticsRecords(); }

  DesktopFolders dir_;
  fs::path agentProgram_ = fs::canonical(ORVANE_AGENT_BIN);
  AgentSessionSide sessions_ = defaultAgentSessionSide();
  ClientDiagnostics diagnostics_{{}};
  CommandRegistry registry_;
  ManagedState state_;
  ::orvane::testing::ImmediateMainThread mainThread_;
  Dispatcher dispatcher_{registry_, CommandContext(state_, mainThread_), nullptr};
};

}  // namespace orvane::desktop::testing
