#include "agent/agentconfig/config_file.h"

#include <filesystem>

#include "common/gofmt.h"
#include "common/path_policy.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/file_handle.h"
#include "platform/files.h"

namespace orvane::agentconfig {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".Orvane-config-";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Writes `content` to a fresh file in the target's folder and renames it
// onto the target; the temporary file never stays behind.
Status replaceWith(const fs::path& target, std::string_view content) {
  auto temp = platform::createTempFile(target.parent_path(), kTempPrefix);
  if (!temp) return fail(temp.error());
  const fs::path tempPath = temp->path();
  Status written = temp->setPermissions(0600);
  if (written) written = temp->write(content);
  if (written) written = temp->sync();
  if (written) written = temp->close();
  if (written) {
    if (auto renamed = platform::renameFile(tempPath, target); !renamed) {
      written = fail(errorf("replace config: %w", renamed.error()));
    }
  }
  if (!written) platform::removeFile(tempPath);
  return written;
}

WriteOutcome writeConfig(std::string_view rawPath, std::string_view content, const WallClock& now) {
  auto path = cleanPath(rawPath);
  if (!path) return {{}, fail(path.error())};
  const fs::path target(*path);
  if (auto made = platform::ensureDir(target.parent_path(), 0700); !made) {
    return {{}, fail(errorf("create config directory: %w", made.error()))};
  }
  WriteOutcome outcome;
  // Any failure to read the old file (missing, no access) means no backup.
  if (auto previous = platform::readFile(target)) {
    const std::string backup = backupPath(*path, now ? now() : std::chrono::system_clock::now());
    if (auto saved = platform::writeWholeFile(backup, *previous, 0600); !saved) {
      return {{}, fail(errorf("backup config: %w", saved.error()))};
    }
    outcome.backup = backup;
  }
  outcome.status = replaceWith(target, content);
  return outcome;
}

}  // namespace

Result<std::string> cleanPath(std::string_view path) {
  const std::string_view trimmed = unicode::trimSpace(path);
  std::string cleaned = PathPolicy::host().clean(trimmed);
  if (cleaned.empty() || cleaned == ".") return fail("config path is required");
  // Two leading separators name a network share or a device on Windows;
  // the host's cleaning would fold them into one, so look before it.
  if (trimmed.size() >= 2 && isSeparator(trimmed[0]) && isSeparator(trimmed[1])) {
    return fail("UNC config paths are not supported");
  }
  return cleaned;
}

Result<std::string> read(std::string_view path) {
  auto cleaned = cleanPath(path);
  if (!cleaned) return fail(cleaned.error());
  return platform::readFile(*cleaned);
}

WriteOutcome writeJson(std::string_view path, const json::Value& value, const WallClock& now) {
  return writeConfig(path, json::marshalIndentSorted(value, "  ") + "\n", now);
}

WriteOutcome writeRaw(std::string_view path, std::string_view content, const WallClock& now) {
  return writeConfig(path, content, now);
}

std::string backupPath(std::string_view path, std::chrono::system_clock::time_point when) {
  return sprintf("%s.backup-%s", path, timefmt::formatBackupStamp(when));
}

}  // namespace orvane::agentconfig
