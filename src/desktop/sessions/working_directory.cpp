#include "desktop/sessions/working_directory.h"

#include "common/crypto.h"
#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace orvane::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWorkspaceNameLength = 16;

bool given(const std::optional<std::string>& text) {
  return text.has_value() && !unicode::trimSpace(*text).empty();
}

fs::path workspaceBase() {
  if (auto home = platform::environmentVariable("HOME")) return *home;
  if (auto current = platform::workingDirectory()) return *current;
  return ".";
}

}  // namespace

std::string workspaceNameAlphabet(std::string_view randomBytes) {
  std::string name;
  name.reserve(randomBytes.size());
  for (const char byte : randomBytes)
    name.push_back(kWorkspaceAlphabet[static_cast<unsigned char>(byte) % kWorkspaceAlphabet.size()]);
  return name;
}

Result<fs::path> newDefaultWorkspacePath() {
  auto bytes = crypto::randomBytes(kWorkspaceNameLength);
  if (!bytes) return fail(bytes.error());
  return workspaceBase() / "Orvane" / "workspace" / workspaceNameAlphabet(*bytes);
}

Result<std::string> defaultWorkspaceDirectory(const std::optional<std::string>& requested) {
  const bool isRequested = given(requested);
  fs::path candidate;
  if (isRequested) {
    candidate = *requested;
  } else {
    auto built = newDefaultWorkspacePath();
    if (!built) return fail(built.error());
    candidate = std::move(*built);
  }
  if (!candidate.is_absolute()) return fail("工作目录必须使用绝对路径");
  if (!platform::isDirectory(candidate)) {
    if (auto made = platform::ensureDir(candidate, 0755); !made)
      return fail("无法创建默认工作目录：" + made.error().message());
  }
  auto canonical = platform::canonicalPath(candidate);
  if (!canonical) return fail("无法访问工作目录：" + canonical.error().message());
  return isRequested ? canonical->string() : candidate.string();
}

std::string pickedFolderText(const fs::path& chosen) {
  auto canonical = platform::canonicalPath(chosen);
  return unicode::toValidUtf8(canonical ? canonical->string() : chosen.string());
}

std::optional<fs::path> pickerStartFolder(const std::optional<std::string>& initialDirectory) {
  if (!given(initialDirectory)) return std::nullopt;
  const fs::path folder = *initialDirectory;
  if (!folder.is_absolute() || !platform::isDirectory(folder)) return std::nullopt;
  return folder;
}

}  // namespace orvane::desktop
