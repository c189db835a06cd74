#include "agent/npmrunner/environment_inspection.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "agent/npmrunner/node_location.h"
#include "agent/npmrunner/path_helpers.h"
#include "agent/processrun/prepared_command.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/executable_search.h"
#include "platform/platform_info.h"

namespace orvane::npmrunner {
namespace {

constexpr auto kVersionRunLimit = std::chrono::seconds(10);
constexpr std::size_t kVersionLimit = 256;
// Far more than any version text; bounds what a misbehaving tool can make
// this process hold.
constexpr std::size_t kVersionOutputCap = 64 * 1024;
constexpr int kNpmMinimumMajor = 8;
constexpr int kPythonMinimumMajor = 3;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const auto rune = unicode::decode(text.substr(i));
    if (unicode::isSpace(rune.value)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += rune.size;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string platformName() {
  return std::string(platform::kOsFamily) + "/" + std::string(platform::kArchitecture);
}

// Symbolic links resolved, so that python and python3 pointing at one
// interpreter count once.
std::string installationKey(const std::string& path) {
  std::error_code ec;
  const auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real.string();
}

std::vector<EnvironmentConflict> conflictsOf(const RuntimeEnvironment& env, const Host& host) {
  std::vector<EnvironmentConflict> conflicts;
  const auto add = [&conflicts](const char* code, const char* severity, std::vector<std::string> paths,
                                const char* message) {
    conflicts.push_back({code, severity, std::move(paths), message});
  };
  const ToolProbe& node = env.node;
  const ToolProbe& npm = env.npm;
  const std::string& prefix = env.npmGlobalPrefix;

  if (!node.found) add("node_missing", "error", {}, "Node.js was not found on the current PATH");
  if (node.found && !node.compatible)
    add("node_version_incompatible", "error", {node.path}, "Node.js was found but is below the supported version");
  if (!npm.found && !node.found) add("npm_missing", "error", {}, "npm was not found on the current PATH");
  if (npm.found && !npm.compatible)
    add("npm_version_incompatible", "error", {npm.path}, "npm was found but its version could not be validated");
  if (node.found && npm.found && parentFolder(node.path) != parentFolder(npm.path))
    add("node_npm_path_mismatch", "warning", {node.path, npm.path},
        "Node.js and npm resolve from different directories");
  if (auto nodes = executableCandidates(host, kNodeNames); nodes.size() > 1)
    add("multiple_node_installations", "warning", std::move(nodes),
        "Multiple Node.js installations are visible on PATH");
  if (auto pythons = executableCandidates(host, kPythonNames); pythons.size() > 1)
    add("multiple_python_installations", "warning", std::move(pythons),
        "Multiple Python installations are visible on PATH");
  if (env.python.found && !env.python.compatible)
    add("python_version_incompatible", "warning", {env.python.path},
        "Python was found but its version could not be validated");
  if (node.found && !npm.found)
    add("node_without_npm", "error", {node.path}, "Node.js exists but its matching npm executable is unavailable");
  if (npm.found && prefix.empty())
    add("npm_prefix_unavailable", "warning", {npm.path}, "npm global prefix could not be resolved");
  if (!prefix.empty() && !pathContains(host, prefix) && !pathContains(host, joinPath(prefix, "bin")))
    add("npm_prefix_not_on_path", "warning", {prefix}, "npm global prefix is not present on the current PATH");
  if (duplicateCount(host) > 0) add("path_duplicates", "warning", {}, "PATH contains duplicate directories");

  std::string configured = trimmed(host.value("npm_config_prefix"));
  if (configured.empty()) configured = trimmed(host.value("NPM_CONFIG_PREFIX"));
  if (!configured.empty() && !prefix.empty()) {
    if (auto path = absoluteExpandedPath(host, configured); path && !samePath(*path, prefix))
      add("npm_prefix_override", "warning", {*path, prefix},
          "NPM_CONFIG_PREFIX differs from npm's resolved global prefix");
  }
  return conflicts;
}

constexpr auto kConflictRecord = json::record<EnvironmentConflict>(
    "npmrunner.EnvironmentConflict",
    json::field("code", &EnvironmentConflict::code),
    json::field("severity", &EnvironmentConflict::severity),
    json::field("paths", &EnvironmentConflict::paths, json::omitEmpty),
    json::field("message", &EnvironmentConflict::message));

// The platform, Node.js and npm: what the runtime-configuration requests carry.
RuntimeEnvironment probeRuntimes(const Context& context, const Host& host, const std::string& workingDir) {
  RuntimeEnvironment env;
  env.platform = platformName();
  env.node = probeEnvironmentTool(context, host, kNodeNames, std::nullopt, workingDir);
  env.npm = probeEnvironmentTool(context, host, kNpmNames, kNpmMinimumMajor, workingDir);
  return env;
}

}  // namespace

json::Value toJson(const EnvironmentConflict& conflict) { return json::write(kConflictRecord, conflict); }

ToolProbe probeEnvironmentTool(const Context& context, const Host& host, const std::vector<std::string>& names,
                               std::optional<int> minimumMajor, const std::string& workingDir) {
  ToolProbe probe;
  for (const auto& name : names) {
    if (auto found = platform::lookPath(name, host.searchPath())) {
      probe.path = std::move(*found);
      break;
    }
  }
  if (probe.path.empty()) return probe;
  probe.found = true;

  auto run = processrun::commandContext(Context::withTimeout(context, kVersionRunLimit), probe.path, {"--version"});
  run.environment = host.environment;
  run.workingDir = workingDir;
  std::string output;
  run.onStdout = [&output](std::string_view bytes) {
    output.append(bytes.substr(0, kVersionOutputCap - std::min(output.size(), kVersionOutputCap)));
  };
  run.stderrToStdout = true;
  const auto ran = run.run();

  probe.version = trimmed(output);
  if (probe.version.size() > kVersionLimit) probe.version = probe.version.substr(0, kVersionLimit) + "...";
  probe.compatible = ran && (!minimumMajor || parseMajorVersion(probe.version) >= *minimumMajor);
  return probe;
}

int parseMajorVersion(std::string_view text) {
  for (std::string_view word : fields(text)) {
    while (!word.empty() && (word.front() == 'v' || word.front() == 'V')) word.remove_prefix(1);
    const bool plus = word.starts_with('+');
    const std::size_t firstDigit = plus || word.starts_with('-') ? 1 : 0;
    std::size_t end = firstDigit;
    while (end < word.size() && word[end] >= '0' && word[end] <= '9') ++end;
    if (end == firstDigit) continue;
    // from_chars reads a minus sign but not a plus sign.
    const std::string_view number = word.substr(plus ? 1 : 0, end - (plus ? 1 : 0));
    int value = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc()) return value;
  }
  return 0;
}

PathReport pathReport(const Host& host) {
  const std::string path = host.searchPath();
  if (unicode::trimSpace(path).empty()) return {};
  const auto parts = splitPathList(path);
  return {static_cast<int>(parts.size()), std::ranges::any_of(parts, isFolder)};
}

int duplicateCount(const Host& host) {
  const PathPolicy paths = hostPaths();
  std::vector<std::string> seen;
  int repeats = 0;
  for (const auto& part : splitPathList(host.searchPath())) {
    const std::string cleaned = paths.clean(unicode::trimSpace(part));
    if (cleaned.empty() || cleaned == ".") continue;
    if (std::ranges::any_of(seen, [&](const std::string& s) { return paths.equal(s, cleaned); })) {
      ++repeats;
    } else {
      seen.push_back(cleaned);
    }
  }
  return repeats;
}

bool pathContains(const Host& host, std::string_view path) {
  return std::ranges::any_of(splitPathList(host.searchPath()),
                             [&](const std::string& part) { return samePath(part, path); });
}

std::vector<std::string> executableCandidates(const Host& host, const std::vector<std::string>& names) {
  std::vector<std::string> candidates;
  std::vector<std::string> keys;
  for (const auto& part : splitPathList(host.searchPath())) {
    const std::string folder = trimmed(part);
    if (folder.empty()) continue;
    for (const auto& name : names) {
      std::string candidate = joinPath(folder, name);
      if (!isFile(candidate)) continue;
      std::string key = installationKey(candidate);
      if (std::ranges::find(keys, key) != keys.end()) continue;
      keys.push_back(std::move(key));
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

bool samePath(std::string_view a, std::string_view b) {
  const PathPolicy paths = hostPaths();
  return paths.equal(paths.clean(a), paths.clean(b));
}

RuntimeEnvironment inspectRuntimeVersions(const Context& context, const Host& host) {
  return probeRuntimes(context, host, commandWorkingDirectory(host));
}

RuntimeEnvironment inspectEnvironment(const Context& context, const Host& host) {
  const std::string workingDir = commandWorkingDirectory(host);
  RuntimeEnvironment env = probeRuntimes(context, host, workingDir);
  env.python = probeEnvironmentTool(context, host, kPythonNames, kPythonMinimumMajor, workingDir);
  env.uv = probeEnvironmentTool(context, host, kUvNames, std::nullopt, workingDir);
  const PathReport report = pathReport(host);
  env.pathEntryCount = report.entryCount;
  env.pathUsable = report.usable;
  env.npmGlobalPrefix = detectNPMGlobalPrefix(host);
  env.conflicts = conflictsOf(env, host);
  return env;
}

RuntimeEnvironment inspectEnvironment(const Context& context) { return inspectEnvironment(context, Host::current()); }

RuntimeEnvironment inspectRuntimeVersions(const Context& context) {
  return inspectRuntimeVersions(context, Host::current());
}

}  // namespace orvane::npmrunner
