#include "desktop/sessions/commands/session_commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unicode.h"
#include "desktop/appcontext/app_context.h"
#include "desktop/daemonclient/commands/command_task_store.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/strict_records.h"
#include "desktop/sessions/folder_picker.h"
#include "desktop/sessions/session_control.h"
#include "desktop/sessions/session_launch.h"
#include "desktop/sessions/session_store.h"
#include "desktop/sessions/working_directory.h"

namespace orvane::desktop {

// The providers of a restart: an array of provider objects, empty allowed;
// null or any other kind refused before the body runs.
struct RestartProviders {
  std::vector<LocalApiProvider> items;
};

template <>
struct ArgumentReader<RestartProviders> {
  static ArgumentRead<RestartProviders> read(const json::Value& value, const ArgumentScope&) {
    auto decoded = decodeLocalApiProviders(value);
    if (!decoded) return std::unexpected(decoded.error().message());
    return RestartProviders{std::move(*decoded)};
  }
};

namespace {

struct Stores {
  TaskStore& tasks;
  SessionStore& sessions;
};

// Every desktop registers both at start-up; only a test without them gets here.
Result<Stores> stores(const CommandContext& context) {
  auto tasks = commandTaskStore(context);
  if (!tasks) return fail(tasks.error());
  auto* sessions = context.state().tryGet<SessionStore>();
  if (sessions == nullptr) return fail(std::string(kSessionStateUnavailable));
  return Stores{**tasks, *sessions};
}

Result<json::Value> recordValue(const Result<SessionRecord>& record) {
  if (!record) return fail(record.error());
  return strict::directValue(*record, records::kSessionRecord);
}

}  // namespace

void registerSessionControlCommands(CommandRegistry& registry, SessionNeighbours neighbours) {
  const auto shared = std::make_shared<const SessionNeighbours>(std::move(neighbours));
  registry.define(
      "session_stop",
      [shared](CommandContext& context, std::string sessionId, std::string,
               std::optional<std::string>) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return recordValue(stopSession(found->tasks, found->sessions, *shared, sessionId));
      },
      Arg<std::string>{"sessionId"}, Arg<std::string>{"platformApiUrl"}, Arg<std::optional<std::string>>{"accessToken"});
  registry.define(
      "session_restart",
      [shared](CommandContext& context, std::string sessionId, std::string platformApiUrl,
               std::optional<std::string> accessToken, bool forceFresh,
               RestartProviders providers) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return recordValue(restartSession(found->tasks, found->sessions, *shared, sessionId, platformApiUrl,
                                          accessToken, forceFresh, providers.items));
      },
      Arg<std::string>{"sessionId"}, Arg<std::string>{"platformApiUrl"}, Arg<std::optional<std::string>>{"accessToken"},
      Arg<bool>{"forceFresh"}, Arg<RestartProviders>{"providers"});
  registry.define(
      "session_rename",
      [shared](CommandContext& context, std::string sessionId, std::string sessionName) -> Result<json::Value> {
        auto found = stores(context);
        if (!found) return fail(found.error());
        return recordValue(renameSession(found->tasks, found->sessions, *shared, sessionId, sessionName));
      },
      Arg<std::string>{"sessionId"}, Arg<std::string>{"sessionName"});
  registry.define("default_working_directory", [](CommandContext&) -> Result<json::Value> {
    auto folder = defaultWorkspaceDirectory(std::nullopt);
    if (!folder) return fail(folder.error());
    return json::Value(unicode::toValidUtf8(*folder));
  });
  registry.define(
      "pick_working_directory",
      [](CommandContext& context, std::optional<std::string> initialDirectory) -> json::Value {
        const FolderPicker* picker = context.state().tryGet<FolderPicker>();
        if (picker == nullptr) return nullptr;
        const auto start = pickerStartFolder(initialDirectory);
        const auto chosen = context.onMainThread([&] { return picker->pick(start); });
        return chosen ? json::Value(pickedFolderText(*chosen)) : json::Value(nullptr);
      },
      Arg<std::optional<std::string>>{"initialDirectory"});
  registry.define("local_runtime_versions", [](CommandContext& context) -> json::Value {
    auto* tasks = context.state().tryGet<TaskStore>();
    LocalRuntimeVersions versions = tasks != nullptr ? localRuntimeVersions(*tasks) : LocalRuntimeVersions{};
    if (tasks == nullptr) versions.desktopVersion = std::string(kDesktopVersion);
    return strict::directValue(versions, records::kLocalRuntimeVersions);
  });
}

}  // namespace orvane::desktop
