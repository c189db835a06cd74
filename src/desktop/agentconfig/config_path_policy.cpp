#include "desktop/agentconfig/config_path_policy.h"

#include <algorithm>
#include <array>

#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr int kSubstitutionPasses = 32;
constexpr std::array<std::string_view, 4> kEnvironmentFolders = {"APPDATA", "LOCALAPPDATA", "TMP", "TEMP"};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAbsolute(std::string_view path) { return !path.empty() && isSeparator(path.front()); }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Replaces every `placeholder` by `value`, never looking into an inserted
// value again within this call; whether one was found.
bool replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  bool found = false;
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
    found = true;
  }
  return found;
}

// `path` without the components of `prefix` in front; nullopt when it does
// not start with all of them. Both are normalized absolute paths.
std::optional<std::string> withoutPrefix(std::string_view path, std::string_view prefix) {
  const auto whole = components(path);
  const auto front = components(prefix);
  if (front.size() > whole.size() || !std::equal(front.begin(), front.end(), whole.begin())) return std::nullopt;
  std::string rest;
  for (std::size_t i = front.size(); i < whole.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += whole[i];
  }
  return rest;
}

std::string joined(const fs::path& base, std::string_view rest) {
  std::string text = base.string();
  if (!rest.empty()) text += "/" + std::string(rest);
  return text;
}

}  // namespace

PathEnvironment systemPathEnvironment() {
  return {[](std::string_view name) { return platform::environmentVariable(name); },
          [] { return platform::knownHomeDir(); }};
}

ConfigPathVariables configPathVariables(const std::map<std::string, std::string>& request,
                                        const PathEnvironment& environment) {
  ConfigPathVariables variables = request;
  variables.erase("HOME");
  variables.erase("USERPROFILE");
  if (auto home = environment.home(); home && !home->empty()) {
    variables["HOME"] = home->string();
    variables["USERPROFILE"] = home->string();
  }
  for (const std::string_view name : kEnvironmentFolders) {
    if (auto value = environment.variable(name); value && unicode::validUtf8(*value))
      variables[std::string(name)] = *value;
  }
  return variables;
}

Result<std::string> normalizeConfigPath(std::string_view path) {
  std::string result = isAbsolute(path) ? "/" : "";
  for (const std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") return fail("配置文件路径不能包含上级目录");
    if (!result.empty() && result.back() != '/') result += '/';
    result += part;
  }
  return result;
}

Result<std::string> expandConfigPath(std::string_view pathTemplate, const ConfigPathVariables& variables) {
  std::string text(unicode::trimSpace(pathTemplate));
  if (text.empty()) return fail("配置文件路径不能为空");
  for (int pass = 0; pass < kSubstitutionPasses; ++pass) {
    bool found = false;
    for (const auto& [name, value] : variables) {
      if (name.empty()) continue;
      found |= replaceAll(text, "${" + name + "}", value);
      found |= replaceAll(text, "%" + name + "%", value);
    }
    if (!found) break;
  }
  if (text.find("${") != std::string::npos || std::count(text.begin(), text.end(), '%') >= 2)
    return fail("配置文件路径包含未识别变量：" + std::string(pathTemplate));
  if (text == "~" || (text.size() > 1 && text[0] == '~' && isSeparator(text[1]))) {
    const auto home = variables.find("HOME");
    if (home == variables.end()) return fail("无法确定用户目录");
    text = home->second + text.substr(1);
  }
  return normalizeConfigPath(text);
}

Status checkPathInsideRoot(const fs::path& path, const fs::path& root) {
  if (auto status = platform::fileStatus(root, false); !status) {
    if (!status.error().isNotExist()) return fail("检查 Agent 配置目录失败：" + status.error().message());
  } else if (status->symlink) {
    return fail("Agent 配置目录不能是符号链接：" + root.string());
  } else if (!status->directory) {
    return fail("Agent 配置路径不是目录：" + root.string());
  }
  const auto rest = withoutPrefix(path.string(), root.string());
  if (!rest) return fail("配置文件路径超出 Agent 配置目录");
  const auto parts = components(*rest);
  std::string current = root.string();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "." || parts[i] == "..") return fail("配置文件路径包含无效目录");
    if (current.empty() || current.back() != '/') current += '/';
    current += parts[i];
    auto status = platform::fileStatus(current, false);
    if (!status) {
      if (status.error().isNotExist()) continue;
      return fail("检查配置文件路径失败：" + status.error().message());
    }
    if (status->symlink) return fail("配置文件路径不能经过符号链接：" + current);
    if (i + 1 == parts.size()) break;
    if (!status->directory) return fail("配置文件路径的父级不是目录：" + current);
  }
  return {};
}

Result<fs::path> resolveConfigPath(std::string_view pathTemplate, const std::vector<std::string>& allowedRoots,
                                   const ConfigPathVariables& variables) {
  auto expanded = expandConfigPath(pathTemplate, variables);
  if (!expanded) return fail(expanded.error());
  if (!isAbsolute(*expanded)) return fail("配置文件路径必须使用用户目录绝对路径：" + std::string(pathTemplate));
  const auto home = variables.find("HOME");
  if (home == variables.end()) return fail("无法确定用户目录");
  auto canonicalHome = platform::canonicalPath(home->second);
  if (canonicalHome && !platform::isDirectory(*canonicalHome))
    canonicalHome = fail(home->second + ": not a directory");
  if (!canonicalHome) return fail("无法解析用户目录：" + canonicalHome.error().message());
  auto givenHome = normalizeConfigPath(home->second);
  if (!givenHome) return fail(givenHome.error());

  const auto rest = withoutPrefix(*expanded, *givenHome);
  if (!rest) return fail("配置文件路径必须位于用户目录内：" + std::string(pathTemplate));
  auto path = normalizeConfigPath(joined(*canonicalHome, *rest));
  if (!path) return fail(path.error());

  if (allowedRoots.empty()) return fail("服务端运行配置没有声明允许写入的配置目录");
  bool matched = false;
  for (const std::string& root : allowedRoots) {
    auto expandedRoot = expandConfigPath(root, variables);
    if (!expandedRoot) return fail(expandedRoot.error());
    if (!isAbsolute(*expandedRoot)) return fail("允许配置目录必须使用绝对路径：" + root);
    const auto rootRest = withoutPrefix(*expandedRoot, *givenHome);
    if (!rootRest) return fail("允许配置目录必须位于用户目录内：" + root);
    if (rootRest->empty()) return fail("不允许将整个用户目录作为 Agent 配置目录");
    auto rootPath = normalizeConfigPath(joined(*canonicalHome, *rootRest));
    if (!rootPath) return fail(rootPath.error());
    if (withoutPrefix(*path, *rootPath)) {
      matched = true;
      break;
    }
  }
  if (!matched) return fail("配置文件路径不在服务端声明的允许目录内：" + std::string(pathTemplate));
  if (auto inside = checkPathInsideRoot(*path, *canonicalHome); !inside) return fail(inside.error());
  return fs::path(*path);
}

}  // namespace orvane::desktop
