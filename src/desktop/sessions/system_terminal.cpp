#include "desktop/sessions/system_terminal.h"

#include <array>
#include <utility>

#include "common/unicode.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/helper_process.h"
#include "desktop/daemonclient/process_ending.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/session_attach.h"
#include "desktop/sessions/session_failures.h"
#include "platform/files.h"
#include "platform/platform_info.h"

namespace orvane::desktop {
namespace {

constexpr SessionFailureKind kTerminalFailure{"session-open-terminal", "session_attach_failed", "system-terminal",
                                              "打开系统终端失败"};

// Runs the command, then stays open as an interactive shell. Only "$0" and
// "$@" reach the script: no value is ever parsed by the shell.
constexpr std::string_view kKeepOpenScript = "\"$0\" \"$@\"; exec /bin/bash -i";

bool blank(std::string_view text) { return unicode::trimSpace(text).empty(); }

bool runningSession(const std::optional<json::Value>& session) {
  if (!session || !session->is_object()) return false;
  const auto status = session->find("status");
  return status != session->end() && status->is_string() && status->get<std::string>() == "running";
}

Status openTerminal(TaskStore& tasks, const std::string& terminal, const std::string& sessionId) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return fail(endpoint.error());
  auto reply = runTaskHelper(tasks, *endpoint, "session_attach_info", sessionId);
  if (!reply) return fail(reply.error());
  if (!runningSession(reply->session)) return fail(std::string(kSessionNotRunning));
  if (!reply->attach || blank(reply->attach->endpoint) || blank(reply->attach->token)) {
    return fail(std::string(kTerminalAddressUnavailable));
  }
  auto agent = tasks.wiring().locateAgent();
  if (!agent) return fail(agent.error());
  if (terminal.empty()) return fail(std::string(kSystemTerminalLabel) + "：所选终端不可用");
  std::vector<std::string> args = systemTerminalArguments(terminal, agent->string(), *endpoint, sessionId);
  platform::SpawnOptions command = helperCommand(terminal, {});
  command.args = std::move(args);
  // The window outlives the desktop.
  command.newSession = true;
  return spawnReapedProcess(command, kSystemTerminalLabel);
}

}  // namespace

std::vector<std::string> terminalExecuteOptions(std::string_view terminal) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kOwnOptions{{
      {"gnome-terminal", "--"},
      {"kgx", "--"},
      {"ptyxis", "--"},
      {"kitty", "--"},
      {"foot", "--"},
      {"xfce4-terminal", "-x"},
      {"mate-terminal", "-x"},
      {"terminator", "-x"},
      {"tilix", "-x"},
      {"wezterm", "--"},
  }};
  for (const auto& [name, option] : kOwnOptions) {
    if (terminal == name) {
      if (name == "wezterm") return {"start", "--"};
      return {std::string(option)};
    }
  }
  // x-terminal-emulator (Debian's policy), xterm, konsole, alacritty,
  // lxterminal, qterminal: the rest of the line is the command.
  return {"-e"};
}

std::vector<std::string> systemTerminalArguments(std::string_view terminal, const std::string& agentProgram,
                                                 const std::string& daemonEndpoint, const std::string& sessionId) {
  std::vector<std::string> args{std::string(terminal)};
  for (auto& option : terminalExecuteOptions(terminal)) args.push_back(std::move(option));
  for (std::string part : {std::string("/bin/bash"), std::string("-c"), std::string(kKeepOpenScript), agentProgram,
                           std::string("attach"), std::string("--daemon-endpoint"), daemonEndpoint,
                           std::string("--"), sessionId}) {
    args.push_back(std::move(part));
  }
  return args;
}

Status openSystemTerminal(TaskStore& tasks, const std::string& terminal, const std::string& sessionId) {
  auto opened = openTerminal(tasks, terminal, sessionId);
  if (!opened) return fail(recordSessionFailure(tasks, sessionId, kTerminalFailure, opened.error()));
  return {};
}

Status openWorkingDirectory(std::string_view path) {
  auto canonical = platform::canonicalPath(std::string(path));
  if (!canonical || !platform::isDirectory(*canonical)) return fail(std::string(kWorkingDirectoryUnavailable));
  platform::SpawnOptions command = helperCommand(std::string(platform::kOpenerProgram), {canonical->string()});
  command.newSession = true;
  return spawnReapedProcess(command, kOpenDirectoryLabel);
}

}  // namespace orvane::desktop
