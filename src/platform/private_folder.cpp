#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/gofmt.h"
#include "platform/folders.h"

namespace orvane::platform {

Status ensureOwnFolder(const std::filesystem::path& dir, bool privateOnly) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::pathError("mkdir", dir.string(), errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(Error::pathError("stat", dir.string(), errno));
  const uid_t me = ::geteuid();
  const mode_t foreign = privateOnly ? 077 : 022;
  if (!S_ISDIR(st.st_mode) || (st.st_uid != me && st.st_uid != 0) || (st.st_mode & foreign) != 0) {
    return fail(Error::fromErrno(sprintf("folder %s is not private to this user (owner %d, mode %04o)", dir.string(),
                                         static_cast<long>(st.st_uid), static_cast<long>(st.st_mode & 07777)),
                                 EACCES));
  }
  return {};
}

Result<std::filesystem::path> makePrivateTempFolder(const std::filesystem::path& base, std::string_view prefix) {
  const std::string pattern = (base / prefix).string();
  std::string name = pattern + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return fail(Error::pathError("mkdirtemp", pattern + "*", errno));
  if (auto checked = ensureOwnFolder(name, true); !checked) {
    ::rmdir(name.c_str());
    return fail(checked.error());
  }
  return std::filesystem::path(name);
}

std::filesystem::path tempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

Result<std::filesystem::path> privateRuntimeFolder() {
  const std::filesystem::path base = runtimeDir();
  if (auto checked = ensureOwnFolder(base, false); !checked) return fail(checked.error());
  std::filesystem::path folder = base / "orvane";
  if (auto checked = ensureOwnFolder(folder, true); !checked) return fail(checked.error());
  return folder;
}

}  // namespace orvane::platform
