#include "desktop/agents/environment_report.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <thread>

#include "common/unicode.h"
#include "desktop/daemonclient/daemon_state.h"
#include "desktop/daemonclient/helper_process.h"
#include "platform/disk_space.h"
#include "platform/environment.h"
#include "platform/executable_search.h"
#include "platform/files.h"

namespace orvane::desktop {
namespace {

struct ConflictText {
  std::string_view code;
  std::string_view severity;
  std::string_view message;
};

constexpr std::array<ConflictText, 10> kConflicts = {{
    {"node_version_incompatible", "error", "当前 Node.js 版本可能不兼容"},
    {"node_missing", "error", "没有找到可用的 Node.js"},
    {"npm_missing", "error", "没有找到与 Node.js 配套的 npm"},
    {"node_npm_path_mismatch", "warning", "Node.js 与 npm 来自不同目录"},
    {"multiple_node_installations", "warning", "当前环境中有多个 Node.js"},
    {"multiple_python_installations", "warning", "当前环境中有多个 Python"},
    {"python_version_incompatible", "warning", "当前 Python 版本可能不兼容"},
    {"npm_prefix_unavailable", "warning", "当前 Node.js/npm 环境无法正常使用，安装时将通过 Node.js 官方安装程序修复"},
    {"npm_prefix_not_on_path", "warning", "npm 全局安装位置不在当前 PATH 中；本次任务会临时补充它"},
    {"path_duplicates", "warning", "PATH 中存在重复目录"},
}};

constexpr std::array<ProbedTool, 7> kTools = {{
    {&EnvironmentReport::node, "node", 18},
    {&EnvironmentReport::npm, "npm", 0},
    {&EnvironmentReport::python, "python3", 3},
    {&EnvironmentReport::uv, "uv", 0},
    {&EnvironmentReport::git, "git", 0},
    {&EnvironmentReport::ffmpeg, "ffmpeg", 0},
    {&EnvironmentReport::ripgrep, "rg", 0},
}};

struct Requirement {
  std::string_view id;
  std::string_view label;
  EnvironmentTool EnvironmentReport::*field;
};

constexpr std::array<Requirement, 9> kRequirements = {{
    {"node", "Node.js", &EnvironmentReport::node},
    {"npm", "npm", &EnvironmentReport::npm},
    {"python", "Python", &EnvironmentReport::python},
    {"python3", "Python", &EnvironmentReport::python},
    {"uv", "uv", &EnvironmentReport::uv},
    {"git", "Git", &EnvironmentReport::git},
    {"ffmpeg", "ffmpeg", &EnvironmentReport::ffmpeg},
    {"rg", "ripgrep", &EnvironmentReport::ripgrep},
    {"ripgrep", "ripgrep", &EnvironmentReport::ripgrep},
}};

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

// The child's PATH: the search folders joined by ":", or, when a folder
// holds a ":" (npm's folder may) and cannot be joined, the desktop's own PATH.
std::string childSearchPath(const SearchDirs& dirs) {
  std::string joined;
  for (const std::string& dir : dirs) {
    if (dir.find(platform::kPathListSeparator) != std::string::npos)
      return platform::environmentVariable("PATH").value_or("");
    if (!joined.empty()) joined += platform::kPathListSeparator;
    joined += dir;
  }
  return joined;
}

// A run of `program` with the search folders as its PATH.
Result<HelperOutput> runProbe(const std::string& program, std::vector<std::string> args, const std::string& searchPath,
                              std::chrono::milliseconds limit) {
  platform::SpawnOptions command = helperCommand(program, std::move(args));
  std::erase_if(*command.environment, [](const std::string& entry) { return entry.starts_with("PATH="); });
  command.environment->push_back("PATH=" + searchPath);
  return runHelperProcess(std::move(command), limit);
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string parentFolder(const std::string& file) { return std::filesystem::path(file).parent_path().string(); }

std::optional<std::uint64_t> parseDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

EnvironmentSources EnvironmentSources::current() {
  EnvironmentSources sources;
  sources.path = platform::environmentVariable("PATH");
  sources.npmConfigPrefix = platform::environmentVariable("NPM_CONFIG_PREFIX");
  return sources;
}

std::span<const ProbedTool> probedTools() { return kTools; }

std::vector<std::string> splitSearchPath(std::string_view path) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(platform::kPathListSeparator, start);
    entries.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return entries;
    start = end + 1;
  }
}

SearchDirs toolSearchDirs(const EnvironmentSources& sources) {
  std::vector<std::string> candidates;
  if (sources.path)
    for (std::string& entry : splitSearchPath(*sources.path))
      if (!entry.empty()) candidates.push_back(std::move(entry));
  if (sources.npmConfigPrefix && !sources.npmConfigPrefix->empty())
    candidates.push_back(joinPath(*sources.npmConfigPrefix, "bin"));
  SearchDirs dirs;
  std::set<std::string> seen;
  for (std::string& dir : candidates)
    if (seen.insert(dir).second) dirs.push_back(std::move(dir));
  return dirs;
}

std::optional<std::string> findExecutableInDirs(std::string_view name, const SearchDirs& dirs) {
  for (const std::string& dir : dirs) {
    std::string candidate = joinPath(dir, name);
    if (platform::isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> listToolInstallations(std::string_view first, std::string_view second,
                                               const SearchDirs& dirs) {
  std::vector<std::string> found;
  std::set<std::string> seen;
  const auto add = [&](std::string path) {
    if (seen.insert(path).second) found.push_back(std::move(path));
  };
  for (const std::string_view name : {first, second}) {
    if (auto hit = findExecutableInDirs(name, dirs)) add(std::move(*hit));
    for (const std::string& dir : dirs)
      if (std::string candidate = joinPath(dir, name); platform::isExecutableFile(candidate)) add(std::move(candidate));
  }
  return found;
}

std::optional<std::uint64_t> firstNumberInText(std::string_view text) {
  const std::size_t start = text.find_first_of("0123456789");
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find_first_not_of("0123456789", start);
  return parseDecimal(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

EnvironmentTool probeToolVersion(std::string_view name, std::uint64_t minimumMajor, const SearchDirs& dirs,
                                 std::chrono::milliseconds limit) {
  EnvironmentTool tool;
  const std::optional<std::string> found = findExecutableInDirs(name, dirs);
  if (!found) return tool;
  tool.found = true;
  tool.path = unicode::toValidUtf8(*found);
  auto run = runProbe(*found, {"--version"}, childSearchPath(dirs), limit);
  if (run && run->exitCode == 0) {
    std::string text = unicode::toValidUtf8(run->stdoutBytes);
    if (unicode::trimSpace(text).empty()) text = unicode::toValidUtf8(run->stderrBytes);
    std::string_view line(text);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = unicode::trimSpace(line);
    if (!line.empty()) tool.version = std::string(line);
  }
  if (tool.version) {
    const auto major = firstNumberInText(*tool.version);
    tool.compatible = major && *major >= minimumMajor;
  }
  return tool;
}

std::vector<EnvironmentTool> environmentProbeScope(const SearchDirs& dirs, std::chrono::milliseconds limit) {
  std::vector<EnvironmentTool> tools(kTools.size());
  std::vector<std::thread> threads;
  threads.reserve(kTools.size());
  // A probe thread that cannot start fails the whole check, as the command
  // layer reports a failed worker.
  for (std::size_t i = 0; i < kTools.size(); ++i)
    threads.emplace_back([&, i] { tools[i] = probeToolVersion(kTools[i].name, kTools[i].minimumMajor, dirs, limit); });
  for (std::thread& thread : threads) thread.join();
  return tools;
}

bool samePath(std::string_view a, std::string_view b) {
  return a.starts_with('/') == b.starts_with('/') && components(a) == components(b);
}

EnvironmentConflict newEnvironmentConflict(std::string_view code, std::vector<std::string> paths) {
  for (const ConflictText& text : kConflicts)
    if (text.code == code)
      return {std::string(code), std::string(text.severity), std::move(paths), std::string(text.message)};
  return {std::string(code), "warning", std::move(paths), ""};
}

EnvironmentReport buildEnvironmentReport(const EnvironmentSources& sources) {
  const SearchDirs dirs = toolSearchDirs(sources);
  EnvironmentReport report;
  const std::vector<EnvironmentTool> tools = environmentProbeScope(dirs, sources.probeLimit);
  for (std::size_t i = 0; i < kTools.size(); ++i) report.*(kTools[i].field) = tools[i];
  report.architecture = "x86_64";
  report.pathEntries = static_cast<std::uint32_t>(dirs.size());
  report.pathUsable = std::any_of(dirs.begin(), dirs.end(), [](const std::string& dir) { return platform::isDirectory(dir); });

  if (report.npm.found && report.npm.path) {
    auto run = runProbe(*report.npm.path, {"prefix", "--global"}, childSearchPath(dirs), sources.probeLimit);
    if (run && run->exitCode == 0) {
      const std::string prefix(unicode::trimSpace(unicode::toValidUtf8(run->stdoutBytes)));
      if (!prefix.empty()) report.npmPrefix = prefix;
    }
  }

  std::vector<EnvironmentConflict>& conflicts = report.conflicts;
  const EnvironmentTool& node = report.node;
  const EnvironmentTool& npm = report.npm;
  if (!node.found) conflicts.push_back(newEnvironmentConflict("node_missing", {}));
  else if (!node.compatible) conflicts.push_back(newEnvironmentConflict("node_version_incompatible", {*node.path}));
  if (!npm.found) conflicts.push_back(newEnvironmentConflict("npm_missing", {}));
  if (node.found && npm.found && !samePath(parentFolder(*node.path), parentFolder(*npm.path)))
    conflicts.push_back(newEnvironmentConflict("node_npm_path_mismatch", {*node.path, *npm.path}));
  if (auto all = listToolInstallations("node", "nodejs", dirs); all.size() > 1)
    conflicts.push_back(newEnvironmentConflict("multiple_node_installations", std::move(all)));
  if (auto all = listToolInstallations("python3", "python", dirs); all.size() > 1)
    conflicts.push_back(newEnvironmentConflict("multiple_python_installations", std::move(all)));
  if (report.python.found && !report.python.compatible)
    conflicts.push_back(newEnvironmentConflict("python_version_incompatible", {*report.python.path}));
  if (npm.found && !report.npmPrefix) {
    conflicts.push_back(newEnvironmentConflict("npm_prefix_unavailable", {*npm.path}));
  } else if (report.npmPrefix) {
    const std::string& prefix = *report.npmPrefix;
    const bool onPath = std::any_of(dirs.begin(), dirs.end(), [&](const std::string& dir) {
      return samePath(dir, prefix) || samePath(dir, joinPath(prefix, "bin"));
    });
    if (!onPath) conflicts.push_back(newEnvironmentConflict("npm_prefix_not_on_path", {prefix}));
  }
  if (sources.path) {
    std::set<std::string> seen;
    for (const std::string& entry : splitSearchPath(*sources.path)) {
      if (!seen.insert(entry).second) {
        conflicts.push_back(newEnvironmentConflict("path_duplicates", {}));
        break;
      }
    }
  }

  if (auto free = platform::freeDiskBytes(sources.diskFolder)) report.diskFreeBytes = *free;
  report.diskCompatible = report.diskFreeBytes && *report.diskFreeBytes >= kDiskThresholdBytes;
  return report;
}

std::optional<RequiredEnvironmentTool> requiredToolEntry(const EnvironmentReport& report, std::string_view id) {
  for (const Requirement& requirement : kRequirements)
    if (requirement.id == id) return RequiredEnvironmentTool{std::string(id), std::string(requirement.label), report.*(requirement.field)};
  return std::nullopt;
}

bool conflictConcernsRequirements(std::span<const std::string> requirements, const EnvironmentConflict& conflict) {
  const auto holds = [&](std::initializer_list<std::string_view> ids) {
    for (const std::string& requirement : requirements)
      for (const std::string_view id : ids)
        if (requirement == id) return true;
    return false;
  };
  const std::string& code = conflict.code;
  if (code.starts_with("node_") || code == "npm_missing") return holds({"node", "npm"});
  if (code.starts_with("python_") || code == "multiple_python_installations") return holds({"python", "python3"});
  if (code.starts_with("uv_")) return holds({"uv"});
  if (code.starts_with("npm_")) return holds({"npm"});
  return false;
}

bool environmentCacheFresh(std::int64_t now, std::uint64_t updatedAt) {
  if (now < 0) return true;
  const auto current = static_cast<std::uint64_t>(now);
  const std::uint64_t age = current > updatedAt ? current - updatedAt : 0;
  return age < static_cast<std::uint64_t>(kEnvironmentCacheMillis);
}

EnvironmentReport environmentCheck(TaskStore& store, const EnvironmentCheck& check) {
  const auto now = [&]() -> std::int64_t {
    if (check.nowMillis) return check.nowMillis();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  if (auto stored = readDaemonState(store, kEnvironmentSnapshotKey); stored && *stored && (*stored)->is_object()) {
    const json::Value& entry = **stored;
    const auto updatedAt = entry.find("updatedAt");
    const auto value = entry.find("value");
    if (updatedAt != entry.end() && updatedAt->is_number_unsigned() && value != entry.end() &&
        environmentCacheFresh(now(), updatedAt->get<std::uint64_t>())) {
      if (auto cached = decodeEnvironmentReport(*value)) return std::move(*cached);
    }
  }
  EnvironmentReport report = check.build ? check.build() : buildEnvironmentReport();
  const std::int64_t written = now();
  json::Value entry = json::Value::object();
  entry["value"] = environmentReportValue(report);
  entry["updatedAt"] = static_cast<std::uint64_t>(std::max<std::int64_t>(written, 0));
  (void)writeDaemonState(store, kEnvironmentSnapshotKey, entry);
  return report;
}

}  // namespace orvane::desktop
