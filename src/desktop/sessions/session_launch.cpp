#include "desktop/sessions/session_launch.h"

#include <filesystem>
#include <set>

#include "common/unicode.h"
#include "desktop/agents/runtime_profiles.h"
#include "desktop/appcontext/app_context.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/records/strict_records.h"
#include "desktop/sessions/session_locale.h"
#include "desktop/sessions/session_neighbours.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/login_environment.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// The session host's name beside the daemon's executable.
constexpr std::string_view kSessionHostName = "orvane-session-host";

json::Value optionalText(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// None, or Some("text") with quotes and backslashes escaped.
std::string debugOptional(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (const char c : *text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

bool isExistingFile(const fs::path& path) { return path.is_absolute() && platform::isRegularFile(path); }

void recordLaunchFailure(TaskStore& tasks, const SessionLaunch& launch, std::string errorClass, std::string stage,
                         std::string message, std::string detail) {
  tasks.wiring().diagnostics->recordFailure({.agentId = launch.agentId,
                                             .sessionId = launch.sessionId,
                                             .operation = "session-start",
                                             .errorClass = std::move(errorClass),
                                             .errorStage = std::move(stage),
                                             .errorMessage = std::move(message),
                                             .detail = std::move(detail)});
}

// A path that is not UTF-8 cannot travel in the SessionSpec unchanged.
Status requireUtf8(std::string_view what, const std::string& path) {
  if (unicode::validUtf8(path)) return {};
  return fail(std::string(what) + "路径不是有效的 UTF-8 文本，无法启动会话：" + unicode::toValidUtf8(path));
}

}  // namespace

const std::vector<std::string>& sessionRemovedEnvironment() {
  static const std::vector<std::string> names = {
      "NO_COLOR",      "COLOR",          "FORCE_COLOR", "CLICOLOR",        "CLICOLOR_FORCE",      "COLORTERM",
      "TERM_PROGRAM",  "TERM_PROGRAM_VERSION",         "TERM_SESSION_ID", "ITERM_PROFILE",       "ITERM_SESSION_ID",
      "LC_TERMINAL",   "LC_TERMINAL_VERSION",          "TERMINFO_DIRS",   "TERM_FEATURES",       "COLORFGBG",
      "__CFBundleIdentifier",                          "HTTP_PROXY",      "HTTPS_PROXY",         "ALL_PROXY",
      "http_proxy",    "https_proxy",    "all_proxy",   "NO_PROXY",        "no_proxy"};
  return names;
}

std::vector<std::string> sessionSearchPath(const std::vector<std::string>& toolDirs,
                                           std::initializer_list<std::string_view> pathLists) {
  std::vector<std::string> entries;
  std::set<std::string> seen;
  const auto add = [&](std::string_view entry) {
    if (entry.empty() || !unicode::validUtf8(entry)) return;
    if (seen.insert(std::string(entry)).second) entries.emplace_back(entry);
  };
  for (const std::string& dir : toolDirs) add(dir);
  for (std::string_view list : pathLists) {
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      add(list.substr(0, colon));
      if (colon == std::string_view::npos) break;
      list.remove_prefix(colon + 1);
    }
  }
  return entries;
}

std::string sessionLoginSearchPath(TaskStore& tasks) {
  auto login = platform::cachedLoginEnvironment();
  if (login && login->value("PATH")) return *login->value("PATH");
  const std::string reason = login ? "the login environment has no PATH" : login.error().message();
  if (tasks.wiring().reportLine)
    tasks.wiring().reportLine("login environment unavailable, the session gets the desktop's own search path: " +
                              reason);
  return {};
}

json::Value sessionStartSpec(const SessionLaunch& launch, const LaunchPlaces& places) {
  const bool resume = launch.operation == "resume";
  json::Value env = json::Value::object();
  env["LANG"] = places.locale;
  env["ORVANE_AGENT_VERSION"] = places.agentVersion.value_or("");
  env["ORVANE_FOREGROUND"] = "1";
  env["ORVANE_NATIVE_SESSION_ID"] = launch.nativeSessionId.value_or("");
  env["ORVANE_PERMISSION_PROFILE"] = launch.permissionProfile;
  env["ORVANE_PROFILE_OPERATION"] = launch.operation;
  env["ORVANE_RUNTIME_MODE"] = "pty";
  env["ORVANE_SESSION_ID"] = launch.sessionId;
  env["ORVANE_WORKING_DIRECTORY"] = launch.workingDirectory;
  if (!places.searchPath.empty()) {
    std::string joined;
    for (const std::string& entry : places.searchPath) joined += (joined.empty() ? "" : ":") + entry;
    env["PATH"] = joined;
  }
  env["TERM"] = "xterm-256color";

  const json::Value* nativeProfile =
      launch.profile.config.is_object() && launch.profile.config.contains("session")
          ? &launch.profile.config["session"]
          : nullptr;
  json::Value spec = json::Value::object();
  spec["accountId"] = optionalText(launch.accountId);
  spec["agentId"] = launch.agentId;
  spec["agentVersion"] = optionalText(places.agentVersion);
  spec["args"] = {"profile", "--agent", launch.agentId, "--operation", launch.operation, "--cache-file",
                  places.cachePath};
  spec["candidateNativeSessionId"] = resume ? json::Value(nullptr) : optionalText(launch.nativeSessionId);
  spec["deviceId"] = optionalText(launch.deviceId);
  spec["env"] = std::move(env);
  spec["name"] = launch.sessionName;
  spec["nameCustomized"] = launch.nameCustomized;
  spec["nativeSessionId"] = resume ? optionalText(launch.nativeSessionId) : json::Value(nullptr);
  spec["nativeSessionProfile"] = nativeProfile != nullptr ? *nativeProfile : json::Value::object();
  spec["permissionProfile"] = launch.permissionProfile;
  spec["program"] = places.program;
  spec["removeEnv"] = sessionRemovedEnvironment();
  spec["resumeMode"] = profileResumeMode(launch.profile).value_or("");
  spec["resumeSupported"] = supportsResumeSession(launch.profile);
  spec["runtimeCachePath"] = places.cachePath;
  spec["sessionId"] = launch.sessionId;
  spec["workerPath"] = places.workerPath;
  spec["workingDirectory"] = launch.workingDirectory;
  // The profile's own object comes in the platform's order.
  return strict::sortedKeys(spec);
}

Result<json::Value> launchNativeSession(TaskStore& tasks, const SessionNeighbours& neighbours,
                                        const SessionLaunch& launch) {
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) {
    recordLaunchFailure(tasks, launch, "daemon-identity", "daemon-rendezvous", "本机会话服务版本或运行组件不匹配",
                        endpoint.error().message());
    return fail(endpoint.error());
  }
  auto info = runTaskHelper(tasks, *endpoint, "info");
  if (!info) return fail(info.error());

  if (!info->executable || !isExistingFile(*info->executable)) {
    return fail("本机会话服务运行组件不可用，请重启 Orvane；daemonExecutable=" + debugOptional(info->executable) +
                "; daemonWorker=" + debugOptional(info->workerPath));
  }
  const fs::path program = *info->executable;
  fs::path worker;
  if (info->workerPath && isExistingFile(*info->workerPath)) {
    worker = *info->workerPath;
  } else {
    worker = program.parent_path() / kSessionHostName;
    if (!platform::isRegularFile(worker))
      return fail("本机会话服务缺少终端组件，请重新安装 Orvane；daemonExecutable=" + program.string() +
                  "; daemonWorker=" + debugOptional(info->workerPath));
  }

  const std::optional<std::string>& cachePath = launch.profile.cachePath;
  if (!cachePath || unicode::trimSpace(*cachePath).empty())
    return fail("Agent runtime cache is unavailable; refresh the runtime library first");
  if (!isExistingFile(*cachePath)) return fail("Agent runtime cache does not exist: " + *cachePath);

  for (const auto& [what, path] : {std::pair<std::string_view, const std::string*>{"工作目录", &launch.workingDirectory},
                                  {"本机服务程序", &program.native()},
                                  {"终端组件", &worker.native()},
                                  {"Agent 运行缓存", &*cachePath}}) {
    if (auto valid = requireUtf8(what, *path); !valid) return fail(valid.error());
  }

  LaunchPlaces places{.program = program.string(),
                      .workerPath = worker.string(),
                      .cachePath = *cachePath,
                      .agentVersion = neighbours.installedAgentVersion(tasks, launch.agentId),
                      .searchPath = sessionSearchPath(neighbours.toolSearchDirs(),
                                                      {sessionLoginSearchPath(tasks),
                                                       platform::environmentVariable("PATH").value_or("")}),
                      .locale = hostSessionLocale()};
  json::Value payload = {{"session", sessionStartSpec(launch, places)}};
  auto started = runTaskHelper(tasks, *endpoint, "session_start", std::nullopt, payload);
  if (!started) {
    recordLaunchFailure(tasks, launch, "session_host_start_failed", "daemon-session-start", "本机会话运行组件启动失败",
                        started.error().message() + "; daemonEndpoint=" + *endpoint +
                            "; daemonExecutable=" + places.program + "; sessionHost=" + places.workerPath);
    return fail(started.error());
  }
  if (!started->session) return fail("后台会话服务未返回会话");
  return *started->session;
}

LocalRuntimeVersions localRuntimeVersions(TaskStore& tasks) {
  LocalRuntimeVersions versions{std::string(kDesktopVersion), std::nullopt};
  auto endpoint = ensureTaskDaemon(tasks);
  if (!endpoint) return versions;
  auto info = runTaskHelper(tasks, *endpoint, "info");
  if (info) versions.daemonVersion = info->version;
  return versions;
}

}  // namespace orvane::desktop
