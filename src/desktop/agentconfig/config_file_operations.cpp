#include "desktop/agentconfig/config_file_operations.h"


#include <chrono>

#include "common/unicode.h"
#include "platform/file_attributes.h"
#include "platform/files.h"
#include "platform/process_info.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

// What open(…, 0666) gives under the user's umask: a new file without a
// `mode` of its own.
constexpr std::uint32_t kCreationMode = 0666;

enum class Operation { write, writeIfMissing, remove };

std::optional<Operation> operationNamed(std::string_view name) {
  if (name == "copy" || name == "write" || name == "replace") return Operation::write;
  if (name == "write-if-missing") return Operation::writeIfMissing;
  if (name == "delete") return Operation::remove;
  return std::nullopt;
}

bool pathExists(const fs::path& path) { return platform::fileStatus(path, true).has_value(); }

struct Change {
  bool changed = false;
  std::optional<fs::path> backup;
};

Status verifyContent(const fs::path& path, std::string_view content) {
  auto written = platform::readFile(path);
  if (!written) return fail("写入后验证配置失败：" + written.error().message());
  if (*written != content) return fail("写入后验证配置内容不一致：" + path.string());
  return {};
}

Status ensureParent(const fs::path& path) {
  if (auto made = platform::ensureDir(path.parent_path()); !made) return fail("创建配置目录失败：" + made.error().message());
  return {};
}

// Creates a new file with `content`: with `mode` when the operation names
// one, else with the mode the user's umask gives.
Status createWithMode(const fs::path& path, std::string_view content, std::optional<std::uint32_t> mode) {
  if (!mode) return platform::createExclusiveFile(path, content, kCreationMode);
  Status written = platform::createExclusiveFile(path, content, 0600);
  if (written) written = platform::changeMode(path, *mode);
  return written;
}

// The temporary file is removed whenever the rename does not happen, so a
// failed replace leaves the target exactly as it was. A file that is
// replaced keeps its mode, owner and extended attributes; a new one gets
// `mode` (or the umask's).
Status replaceThroughTemporary(const fs::path& path, std::string_view content, std::optional<std::uint32_t> mode,
                               const ConfigFileHooks& hooks) {
  if (auto parent = ensureParent(path); !parent) return parent;
  const fs::path temporary =
      path.parent_path() / (".orvane-config-" + std::to_string(platform::currentProcessId()) + "-" + std::to_string(hooks.nanos()));
  const auto kept = platform::isRegularFile(path) ? platform::readFileAttributes(path)
                                                  : Result<platform::FileAttributes>(fail("new file"));
  Status written = kept ? platform::createExclusiveFile(temporary, content, 0600) : createWithMode(temporary, content, mode);
  if (written && kept) written = platform::applyFileAttributesTo(temporary, *kept);
  if (!written) {
    platform::removeFile(temporary);
    return fail("写入临时配置失败：" + written.error().message());
  }
  if (auto renamed = hooks.rename(temporary, path); !renamed) {
    platform::removeFile(temporary);
    return fail("替换配置文件失败：" + renamed.error().message());
  }
  return {};
}

Result<Change> writeFile(const fs::path& path, std::string_view content, std::optional<std::uint32_t> mode,
                         const ConfigFileHooks& hooks) {
  Change change;
  auto current = platform::readFile(path);
  if (!current || *current != content) {
    auto backup = backupConfigFile(path, hooks);
    if (!backup) return fail(backup.error());
    change = {true, std::move(*backup)};
  }
  if (auto replaced = replaceThroughTemporary(path, content, mode, hooks); !replaced) return fail(replaced.error());
  if (auto verified = verifyContent(path, content); !verified) return fail(verified.error());
  return change;
}

Result<Change> writeIfMissing(const fs::path& path, std::string_view content, std::optional<std::uint32_t> mode) {
  if (pathExists(path)) return Change{};
  if (auto parent = ensureParent(path); !parent) return fail(parent.error());
  if (Status written = createWithMode(path, content, mode); !written) return fail("写入配置文件失败：" + written.error().message());
  if (auto verified = verifyContent(path, content); !verified) return fail(verified.error());
  return Change{true, std::nullopt};
}

Result<Change> deleteFile(const fs::path& path, const ConfigFileHooks& hooks) {
  Change change;
  if (pathExists(path)) {
    auto backup = backupConfigFile(path, hooks);
    if (!backup) return fail(backup.error());
    if (auto removed = platform::removePath(path); !removed) return fail("删除配置文件失败：" + removed.error().message());
    change = {true, std::move(*backup)};
  }
  if (pathExists(path)) return fail("删除后验证配置仍存在：" + path.string());
  return change;
}

}  // namespace

Result<std::uint32_t> configFileMode(std::uint32_t mode) {
  const std::string digits = std::to_string(mode);
  if (digits.find_first_of("89") != std::string::npos)
    return fail("配置文件权限无效：" + digits + "，请使用八进制权限，例如 600 或 644");
  const unsigned long bits = std::stoul(digits, nullptr, 8);
  if (bits >= 01000) return fail("配置文件权限超出允许范围：" + digits);
  return static_cast<std::uint32_t>(bits);
}

ConfigFileHooks systemConfigFileHooks() {
  return {[](const fs::path& from, const fs::path& to) { return platform::renameFile(from, to); },
          [] {
            return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
          }};
}

Result<std::optional<fs::path>> backupConfigFile(const fs::path& path, const ConfigFileHooks& hooks) {
  if (!pathExists(path)) return std::nullopt;
  fs::path backup = path;
  backup += ".backup-" + std::to_string(hooks.nanos());
  if (auto copied = platform::copyFileWithAttributes(path, backup); !copied)
    return fail("备份配置文件失败：" + copied.error().message());
  return backup;
}

Result<json::Value> applyRuntimeConfigFiles(const std::vector<RuntimeConfigFileOperation>& files,
                                            const std::map<std::string, std::string>& variables,
                                            const std::vector<std::string>& allowedRoots,
                                            const PathEnvironment& environment, const ConfigFileHooks& hooks) {
  json::Value results = json::Value::array();
  for (const RuntimeConfigFileOperation& file : files) {
    const ConfigPathVariables pathVariables = configPathVariables(variables, environment);
    auto path = resolveConfigPath(file.pathTemplate, allowedRoots, pathVariables);
    if (!path) return fail(path.error());
    const std::string name = unicode::toLowerAscii(unicode::trimSpace(file.operation));
    const auto operation = operationNamed(name);
    if (!operation) return fail("不支持的配置文件操作：" + name);
    std::optional<std::uint32_t> mode;
    if (*operation != Operation::remove && file.mode) {
      auto checked = configFileMode(*file.mode);
      if (!checked) return fail(checked.error());
      mode = *checked;
    }
    Result<Change> change = *operation == Operation::write            ? writeFile(*path, file.content, mode, hooks)
                            : *operation == Operation::writeIfMissing ? writeIfMissing(*path, file.content, mode)
                                                                      : deleteFile(*path, hooks);
    if (!change) return fail(change.error());
    results.push_back(json::Value{
        {"backup", change->backup ? json::Value(change->backup->string()) : json::Value()},
        {"changed", change->changed},
        {"logicalPath", file.logicalPath},
        {"operation", name},
        {"path", path->string()},
        {"variables", file.variables.value_or(json::Value())},
    });
  }
  return results;
}

}  // namespace orvane::desktop
