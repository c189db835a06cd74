#include "agent/agentjob/script_environment.h"

#include <set>

#include "agent/agentjob/script_result.h"
#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/executable_search.h"
#include "platform/folders.h"
#include "platform/login_environment.h"
#include "platform/platform_info.h"
#include "platform/private_folder.h"
#include "platform/standard_streams.h"

namespace orvane::agentjob {
namespace {

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::vector<std::string_view> splitPathList(std::string_view list) {
  std::vector<std::string_view> elements;
  for (std::size_t start = 0;;) {
    const std::size_t end = list.find(platform::kPathListSeparator, start);
    elements.push_back(list.substr(start, end - start));
    if (end == std::string_view::npos) return elements;
    start = end + 1;
  }
}

// One folder written with or without trailing separators; the root stays.
std::string_view folderKey(std::string_view element) {
  while (element.size() > 1 && element.back() == '/') element.remove_suffix(1);
  return element;
}

// Index of the first entry "NAME=...", or npos.
std::size_t findEntry(const std::vector<std::string>& environment, std::string_view name) {
  for (std::size_t i = 0; i < environment.size(); ++i) {
    const std::string& entry = environment[i];
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) return i;
  }
  return std::string::npos;
}

// An empty value clears an inherited entry but adds none.
void applyVariable(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  if (value.empty() && findEntry(environment, name) == std::string::npos) return;
  setEnvironmentEntry(environment, name, value);
}

// The members of the permissions document that are read: the document is
// the plan's whole configuration, whose other members belong to other
// readers.
struct PermissionSettings {
  std::map<std::string, std::vector<std::string>> permissionProfiles;
};
struct PermissionsDocument {
  PermissionSettings runtime;
};

constexpr auto kPermissionSettingsRecord = json::record<PermissionSettings>(
    "agentjob.runtimePermissionSettings", json::field("permissionProfiles", &PermissionSettings::permissionProfiles));
constexpr auto kPermissionsRecord = json::record<PermissionsDocument>(
    "agentjob.runtimePermissions",
    json::field("runtime", &PermissionsDocument::runtime, kPermissionSettingsRecord));

}  // namespace

ScriptHost ScriptHost::current() {
  ScriptHost host;
  host.environment = platform::currentEnvironment();
  host.executable = platform::executablePath().string();
  if (auto login = platform::cachedLoginEnvironment()) {
    host.loginSearchPath = login->value("PATH");
    if (!host.loginSearchPath) host.loginEnvironmentFailure = "the login environment has no PATH";
  } else {
    host.loginEnvironmentFailure = login.error().message();
  }
  host.machineSearchPath = platform::machineEnvironmentValue("PATH").value_or("");
  host.tempRoot = platform::tempDir();
  host.ownStdout = [](std::string_view bytes) { (void)platform::writeFully(platform::kStdoutFd, bytes); };
  return host;
}

std::optional<std::string> ScriptHost::lookup(std::string_view name) const {
  if (const std::size_t at = findEntry(environment, name); at != std::string::npos)
    return environment[at].substr(name.size() + 1);
  return std::nullopt;
}

void setEnvironmentEntry(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  if (const std::size_t at = findEntry(environment, name); at != std::string::npos) {
    environment[at] = std::move(entry);
  } else {
    environment.push_back(std::move(entry));
  }
}

ScriptVariables jobScriptVariables(const Request& request, const ScriptHost& host, std::string_view proxyUrl,
                                   std::string_view workDir, std::string_view resultFile) {
  ScriptVariables variables{
      {"ORVANE_AGENT_ID", request.agentId},
      {"ORVANE_AGENT_OPERATION", request.operation},
      {"ORVANE_ACTION_OPERATION", request.actionOperation},
      {"ORVANE_PLATFORM", std::string(platform::kPlatformKey)},
      {std::string(kProxyUrlVariable), std::string(proxyUrl)},
      {"ORVANE_WORK_DIR", std::string(workDir)},
      {"ORVANE_RESULT_FILE", std::string(resultFile)},
      {"ORVANE_REMOVE_USER_DATA", request.removeUserData ? "true" : "false"},
  };
  for (const char* passed :
       {"ORVANE_AGENT_VERSION", "ORVANE_CURRENT_VERSION", "ORVANE_INSTALL_PATH", "ORVANE_CONFIG_PATH"})
    variables[passed] = host.value(passed);
  return variables;
}

std::vector<std::string> scriptEnvironmentWithMetadata(const ScriptHost& host, std::string_view proxyUrl,
                                                       const ScriptVariables& variables) {
  std::vector<std::string> environment = refreshScriptSearchPath(host.environment, host);
  if (!host.executable.empty()) setEnvironmentEntry(environment, kDownloaderVariable, host.executable);
  setEnvironmentEntry(environment, kProxyUrlVariable, proxyUrl);
  for (const auto& [name, value] : variables) applyVariable(environment, name, value);
  if (!unicode::trimSpace(proxyUrl).empty()) {
    // Programs differ in which spelling they read; on this system they are
    // four distinct variables.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
      applyVariable(environment, name, proxyUrl);
  }
  return environment;
}

std::vector<std::string> refreshScriptSearchPath(std::vector<std::string> environment, const ScriptHost& host) {
  return mergeScriptSearchPath(std::move(environment), host.loginSearchPath.value_or(host.value("PATH")),
                               host.machineSearchPath);
}

std::vector<std::string> mergeScriptSearchPath(std::vector<std::string> environment, std::string_view userPath,
                                               std::string_view systemPath) {
  const std::size_t current = findEntry(environment, "PATH");
  const std::string currentPath = current == std::string::npos ? "" : environment[current].substr(5);

  std::set<std::string_view> seen;
  std::string merged;
  for (const std::string_view list : {userPath, systemPath, std::string_view(currentPath)}) {
    for (const std::string_view element : splitPathList(list)) {
      const std::string_view kept = unicode::trimSpace(element);
      const std::string_view key = folderKey(kept);
      if (key.empty() || !seen.insert(key).second) continue;
      if (!merged.empty()) merged += platform::kPathListSeparator;
      merged += kept;
    }
  }
  setEnvironmentEntry(environment, "PATH", merged);
  return environment;
}

void exportResultVariables(std::vector<std::string>& environment, const ResultVars* resultVars) {
  if (resultVars == nullptr) return;
  for (const auto& [name, value] : *resultVars)
    if (isResultName(name)) setEnvironmentEntry(environment, "ORVANE_RESULT_" + name, value);
}

Result<std::vector<std::string>> runtimePermissionArgs(const platformclient::RawJson& permissions,
                                                       const ScriptVariables& variables) {
  PermissionsDocument document;
  if (permissions) {
    auto decoded = json::read(kPermissionsRecord, *permissions);
    if (!decoded) return fail(errorf("decode runtime permissions: %w", decoded.error()));
    document = std::move(*decoded);
  }
  const auto profileName = variables.find("ORVANE_PERMISSION_PROFILE");
  const std::string name = profileName == variables.end() ? "" : trimmed(profileName->second);
  if (name.empty() || name == "default") return std::vector<std::string>{};
  const auto& profiles = document.runtime.permissionProfiles;
  const auto found = profiles.find(name);
  if (found == profiles.end()) return fail(errorf("permission profile %q is not configured", name));
  for (const std::string& arg : found->second)
    if (arg.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
      return fail("permission profile contains an invalid argument");
  return found->second;
}

}  // namespace orvane::agentjob
