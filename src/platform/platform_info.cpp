#include "platform/platform_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace orvane::platform {

std::string osVersion() {
  utsname name{};
  int major = 0, minor = 0, patch = 0;
  if (uname(&name) == 0) std::sscanf(name.release, "%d.%d.%d", &major, &minor, &patch);
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, patch);
  return text;
}

std::string machineId() {
  std::ifstream in("/etc/machine-id");
  std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto first = id.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace orvane::platform
