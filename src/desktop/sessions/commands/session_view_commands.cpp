#include "desktop/sessions/commands/session_view_commands.h"

#include <algorithm>

#include "desktop/commands/channel.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/strict_records.h"
#include "desktop/sessions/session_attach.h"
#include "desktop/sessions/session_list.h"
#include "desktop/sessions/session_order.h"
#include "desktop/sessions/session_recovery.h"
#include "desktop/sessions/session_stream.h"
#include "desktop/sessions/system_terminal.h"
#include "desktop/settings/persistent_settings.h"
#include "desktop/settings/terminal_choice.h"
#include "platform/executable_search.h"

namespace orvane::desktop {
namespace {

// Every desktop registers both at start-up; only a test without them gets here.
struct Stores {
  SessionStore& sessions;
  TaskStore& tasks;
};

Result<Stores> stores(const CommandContext& context) {
  auto* sessions = context.state().tryGet<SessionStore>();
  auto* tasks = context.state().tryGet<TaskStore>();
  if (sessions == nullptr || tasks == nullptr) return fail(std::string(kSessionStateUnavailable));
  return Stores{*sessions, *tasks};
}

std::string selectedTerminal(TaskStore& tasks) {
  static platform::ProgramsOnPathCache cache;
  const auto onPath = [](std::span<const std::string_view> programs) { return cache.find(programs); };
  return terminalSettings(loadSettings(tasks.wiring().dataDirectory()), onPath).selected;
}

}  // namespace

void registerSessionCommands(CommandRegistry& registry) {
  registry.define("session_list", [](CommandContext& context) -> Result<CommandValue> {
    auto found = stores(context);
    if (!found) return fail(found.error());
    auto list = listSessions(found->sessions, found->tasks);
    if (!list) return fail(list.error());
    return directAnswer(*list, records::kSessionRecord);
  });

  registry.define(
      "session_list_page",
      [](CommandContext& context, std::uint64_t cursor, std::string cursorKey, std::uint64_t pageSize,
         std::string query) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        auto list = listSessions(found->sessions, found->tasks);
        if (!list) return fail(list.error());
        return sessionPageValue(sessionListPage(std::move(*list), cursor, cursorKey, pageSize, query));
      },
      Arg<std::uint64_t>{"cursor"}, Arg<std::string>{"cursorKey"}, Arg<std::uint64_t>{"pageSize"},
      Arg<std::string>{"query"});

  registry.define(
      "session_recovery_index",
      [](CommandContext& context, std::string agentId,
         std::optional<std::string> workingDirectory) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return sessionRecoveryIndex(found->tasks, agentId, workingDirectory);
      },
      Arg<std::string>{"agentId"}, Arg<std::optional<std::string>>{"workingDirectory"});

  registry.define(
      "session_bind_native_id",
      [](CommandContext& context, std::string sessionId, std::string nativeSessionId) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        auto record = bindNativeSessionId(found->tasks, sessionId, nativeSessionId);
        if (!record) return fail(record.error());
        return strict::directValue(*record, records::kSessionRecord);
      },
      Arg<std::string>{"sessionId"}, Arg<std::string>{"nativeSessionId"});

  registry.define(
      "session_stream_start",
      [](CommandContext& context, std::string sessionId, Channel onEvent) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        auto streamId = startSessionStream(found->sessions, found->tasks, sessionId,
                                           [onEvent](const json::Value& event) { return onEvent.send(event); });
        if (!streamId) return fail(streamId.error());
        return json::Value(std::move(*streamId));
      },
      Arg<std::string>{"sessionId"}, Arg<Channel>{"onEvent"});

  registry.define(
      "session_write",
      [](CommandContext& context, std::string sessionId, std::string data) -> Status {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return writeSessionInput(found->sessions, found->tasks, sessionId, data);
      },
      Arg<std::string>{"sessionId"}, Arg<std::string>{"data"});

  registry.define(
      "session_stream_close",
      [](CommandContext& context, std::string streamId) -> Status {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return closeSessionStream(found->sessions, found->tasks, streamId);
      },
      Arg<std::string>{"streamId"});

  registry.define(
      "session_attach",
      [](CommandContext& context, std::string sessionId, std::optional<std::uint64_t> cursor) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return pollSessionOutput(found->sessions, found->tasks, sessionId, cursor);
      },
      Arg<std::string>{"sessionId"}, Arg<std::optional<std::uint64_t>>{"cursor"});

  registry.define(
      "session_resize",
      [](CommandContext& context, std::string sessionId, std::uint16_t cols, std::uint16_t rows) -> Status {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return resizeSession(found->tasks, sessionId, cols, rows);
      },
      Arg<std::string>{"sessionId"}, Arg<std::uint16_t>{"cols"}, Arg<std::uint16_t>{"rows"});

  registry.define(
      "session_open_system_terminal",
      [](CommandContext& context, std::string sessionId) -> Status {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return openSystemTerminal(found->tasks, selectedTerminal(found->tasks), sessionId);
      },
      Arg<std::string>{"sessionId"});

  registry.define(
      "session_open_directory",
      [](CommandContext& context, std::string sessionId) -> Status {
        auto found = stores(context);
        if (!found) return fail(found.error());
        auto list = listSessions(found->sessions, found->tasks);
        if (!list) return fail(list.error());
        const auto record = std::find_if(list->begin(), list->end(),
                                         [&](const SessionRecord& held) { return held.sessionId == sessionId; });
        if (record == list->end()) return fail("会话不存在");
        return openWorkingDirectory(record->workingDirectory);
      },
      Arg<std::string>{"sessionId"});
}

}  // namespace orvane::desktop
