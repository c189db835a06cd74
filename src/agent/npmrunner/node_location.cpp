#include "agent/npmrunner/node_location.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "agent/npmrunner/path_helpers.h"
#include "agent/processrun/prepared_command.h"
#include "common/env_expand.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/executable_search.h"
#include "platform/folders.h"
#include "platform/private_folder.h"

namespace orvane::npmrunner {
namespace {

namespace fs = std::filesystem;

constexpr auto kPrefixQueryLimit = std::chrono::seconds(5);
constexpr std::size_t kPrefixDetailLimit = 4096;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

std::string userTempDir(const Host& host) {
  for (const char* name : {"TMPDIR", "XDG_RUNTIME_DIR"})
    if (auto dir = host.value(name); !dir.empty()) return dir;
  return "/tmp";
}

std::vector<std::string> allToolNames() {
  std::vector<std::string> names = kNodeNames;
  names.insert(names.end(), kNpmNames.begin(), kNpmNames.end());
  return names;
}

}  // namespace

Host Host::current() {
  Host host;
  host.environment = platform::currentEnvironment();
  host.candidateFolders.push_back("/usr/local/bin");
  if (const std::string home = trimmed(host.value("HOME")); !home.empty()) {
    host.candidateFolders.push_back(joinPath(home, ".local/bin"));
    host.candidateFolders.push_back(joinPath(home, ".npm-global/bin"));
  }
  return host;
}

std::optional<std::string> Host::lookup(std::string_view name) const {
  for (const auto& entry : environment)
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name))
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::string commandWorkingDirectory(const Host& host) {
  const std::string temp = userTempDir(host);
  // Also creates a missing temporary folder, so the next step can succeed.
  const bool tempIsOurs = platform::ensureOwnFolder(temp, false).has_value();
  const std::string folder = joinPath(temp, "orvane-command");
  if (platform::ensureOwnFolder(folder, true)) return folder;
  if (tempIsOurs) return temp;
  return platform::homeDir().string();
}

std::vector<std::string> pathExecutableRoots(const Host& host) {
  const auto names = allToolNames();
  std::vector<std::string> roots;
  for (const auto& name : names)
    if (auto found = platform::lookPath(name, host.searchPath())) roots.push_back(parentFolder(*found));
  for (const auto& folder : host.candidateFolders)
    if (!executableInRoot(folder, names).empty()) roots.push_back(folder);
  return uniquePaths(roots);
}

std::string executableInRoot(std::string_view folder, const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (std::string path = joinPath(folder, name); isFile(path)) return path;
  return {};
}

NodeAndNpm findNodeAndNPMInRoots(const std::vector<std::string>& folders) {
  for (const auto& entry : folders) {
    const std::string folder = trimmed(entry);
    if (folder.empty()) continue;
    const std::string node = executableInRoot(folder, kNodeNames);
    if (node.empty()) continue;
    if (std::string npm = executableInRoot(folder, kNpmNames); !npm.empty()) return {node, std::move(npm)};
  }
  return {};
}

NodeAndNpm findSystemNode(const Host& host) { return findNodeAndNPMInRoots(pathExecutableRoots(host)); }

std::string detectionNode(const Host& host) { return findSystemNode(host).node; }

Result<std::string> npmGlobalPrefix(const Context& context, const Host& host, std::string_view nodePath,
                                    std::string_view npmPath) {
  if (nodePath.empty() || npmPath.empty())
    return fail("npm global prefix is unavailable because Node.js/npm is not available");
  auto npm = processrun::commandContext(Context::withTimeout(context, kPrefixQueryLimit), npmPath,
                                        {"prefix", "--global"});
  npm.workingDir = commandWorkingDirectory(host);
  npm.environment = commandEnvironmentForConfig(host.environment, nodePath);
  std::string out, err;
  npm.onStdout = [&out](std::string_view bytes) { out.append(bytes); };
  npm.onStderr = [&err](std::string_view bytes) { err.append(bytes); };
  if (auto ran = npm.run(); !ran) {
    std::string detail = trimmed(err + "\n" + out);
    if (detail.size() > kPrefixDetailLimit) detail.erase(0, detail.size() - kPrefixDetailLimit);
    if (detail.empty()) return fail(errorf("resolve npm global prefix: %w", ran.error()));
    return fail(errorf("resolve npm global prefix: %w: %s", ran.error(), detail));
  }
  const std::string prefix = trimmed(out);
  if (prefix.empty()) return fail("npm returned an empty global prefix");
  return absoluteExpandedPath(host, prefix);
}

std::string detectNPMGlobalPrefix(const Host& host) {
  const auto found = findSystemNode(host);
  if (found.node.empty() || found.npm.empty()) return {};
  return npmGlobalPrefix(Context::background(), host, found.node, found.npm).value_or("");
}

std::vector<std::string> commandEnvironmentForConfig(std::vector<std::string> environment,
                                                     std::string_view nodePath) {
  const auto isPath = [](const std::string& entry) { return entry.starts_with("PATH="); };
  const auto first = std::find_if(environment.begin(), environment.end(), isPath);
  const std::string current = first == environment.end() ? "" : first->substr(5);
  std::string value = current;
  if (!nodePath.empty()) {
    const std::string folder = parentFolder(nodePath);
    if (!containsPathEntry(current, folder))
      value = current.empty() ? folder : folder + platform::kPathListSeparator + current;
  }
  if (value.empty()) return environment;
  std::erase_if(environment, isPath);
  environment.push_back("PATH=" + value);
  return environment;
}

bool containsPathEntry(std::string_view pathList, std::string_view path) {
  const PathPolicy paths = hostPaths();
  const std::string wanted = paths.clean(path);
  return std::ranges::any_of(splitPathList(pathList),
                             [&](const std::string& part) { return paths.equal(paths.clean(part), wanted); });
}

Result<std::string> absoluteExpandedPath(const Host& host, std::string_view path) {
  std::string expanded = envexpand::expandEnvironment(path, [&host](std::string_view name) { return host.lookup(name); });
  if (!expanded.starts_with('/')) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return fail(Error::fromErrno(sprintf("getwd: %s", ec.message()), ec.value()));
    expanded = cwd.string() + "/" + expanded;
  }
  return hostPaths().clean(expanded);
}

std::vector<std::string> uniquePaths(const std::vector<std::string>& paths) {
  const PathPolicy policy = hostPaths();
  std::vector<std::string> unique;
  for (const auto& entry : paths) {
    const std::string path = trimmed(entry);
    if (path.empty()) continue;
    std::string cleaned = policy.clean(path);
    if (std::ranges::none_of(unique, [&](const std::string& kept) { return policy.equal(kept, cleaned); }))
      unique.push_back(std::move(cleaned));
  }
  return unique;
}

}  // namespace orvane::npmrunner
