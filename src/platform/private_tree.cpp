#include "platform/private_tree.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/files.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

Status tighten(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail(Error::pathError("chmod", path.string(), errno));
  return {};
}

}  // namespace

Status makePrivateTree(const fs::path& root) {
  if (auto made = ensureDir(root, 0700); !made) return made;
  if (auto tightened = tighten(root, 0700); !tightened) return tightened;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return fail(Error::pathError("open", root.string(), ec.value()));
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) return fail(Error::pathError("lstat", it->path().string(), ec.value()));
    if (fs::is_directory(status)) {
      if (auto tightened = tighten(it->path(), 0700); !tightened) return tightened;
    } else if (fs::is_regular_file(status)) {
      if (auto tightened = tighten(it->path(), 0600); !tightened) return tightened;
    }
  }
  if (ec) return fail(Error::pathError("readdir", root.string(), ec.value()));
  return {};
}

}  // namespace orvane::platform
