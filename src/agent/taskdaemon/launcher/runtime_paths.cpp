#include "agent/taskdaemon/launcher/runtime_paths.h"

#include <system_error>

#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/folders.h"

namespace orvane::taskdaemon {
namespace {

namespace fs = std::filesystem;

// Lexical clean without a trailing separator (but for the root).
fs::path clean(const fs::path& path) {
  fs::path cleaned = path.lexically_normal();
  if (!cleaned.has_filename() && cleaned.has_parent_path() && cleaned != cleaned.root_path()) {
    cleaned = cleaned.parent_path();
  }
  return cleaned;
}

}  // namespace

fs::path canonicalRuntimePath(const fs::path& path) {
  fs::path result = clean(path);
  std::error_code ec;
  if (fs::path resolved = fs::canonical(result, ec); !ec) result = resolved;
  if (fs::path absolute = fs::absolute(result, ec); !ec) result = clean(absolute);
  return result;
}

TrustedRuntimePaths trustedRuntimePaths(const fs::path& executable) {
  if (executable.empty()) return {{}, {}, Error("locate executable: /proc/self/exe cannot be read")};
  const fs::path self = canonicalRuntimePath(executable);
  if (!self.is_absolute()) return {{}, {}, Error("daemon executable is not absolute")};
  std::string hostName = kSessionHostName;
  if (unicode::toLower(self.string()).ends_with(".exe")) hostName += ".exe";
  const fs::path host = self.parent_path() / hostName;
  std::error_code ec;
  (void)fs::status(host, ec);
  if (ec) {
    return {self, canonicalRuntimePath(host),
            errorf("session host is missing: %w", Error::pathError("stat", host.string(), ec.value()))};
  }
  return {self, canonicalRuntimePath(host), std::nullopt};
}

TrustedRuntimePaths trustedRuntimePaths() { return trustedRuntimePaths(platform::executablePath()); }

}  // namespace orvane::taskdaemon
