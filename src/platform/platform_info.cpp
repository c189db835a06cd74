#include "platform/platform_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/gofmt.h"

namespace orvane::platform {

Result<std::string> readOsVersion() {
  utsname name{};
  if (::uname(&name) != 0) return fail(Error::fromErrno(sprintf("uname: %s", std::strerror(errno)), errno));
  int major = 0, minor = 0, patch = 0;
  if (std::sscanf(name.release, "%d.%d.%d", &major, &minor, &patch) < 1)
    return fail(sprintf("unrecognised kernel release %q", name.release));
  return sprintf("%d.%d.%d", major, minor, patch);
}

std::string osVersion() { return readOsVersion().value_or("0.0.0"); }

std::string machineIdIn(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::ifstream in(file);
    const std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto first = id.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    return id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
  }
  return {};
}

const std::vector<std::filesystem::path>& machineIdFiles() {
  static const std::vector<std::filesystem::path> files = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  return files;
}

std::string machineId() { return machineIdIn(machineIdFiles()); }

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace orvane::platform
