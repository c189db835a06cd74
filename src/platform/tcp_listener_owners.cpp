#include "platform/tcp_listener_owners.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "common/gofmt.h"
#include "platform/files.h"

namespace orvane::platform {
namespace {

// The kernel's code for a socket in the listening state.
constexpr std::string_view kListenState = "0A";

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return out;
    const auto end = std::min(line.find_first_of(" \t", at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
}

template <typename T>
bool parseNumber(std::string_view text, T& value, int base) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The inode a descriptor link "socket:[<inode>]" names.
bool socketInode(std::string_view link, std::uint64_t& inode) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return false;
  return parseNumber(link.substr(prefix.size(), link.size() - prefix.size() - 1), inode, 10);
}

std::vector<pid_t> processIds() {
  std::vector<pid_t> pids;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return pids;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (parseNumber(std::string_view(entry->d_name), pid, 10) && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());
  return pids;
}

// How many of `inodes` the descriptors of `pid` hold.
std::size_t socketsHeld(pid_t pid, const std::vector<std::uint64_t>& inodes) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::size_t held = 0;
  char link[64];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    std::uint64_t inode = 0;
    if (n > 0 && socketInode(std::string_view(link, static_cast<std::size_t>(n)), inode) &&
        std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
      ++held;
  }
  ::closedir(dir);
  return held;
}

}  // namespace

std::vector<std::uint64_t> listeningSocketInodes(std::string_view table, std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  while (!table.empty()) {
    const auto newline = table.find('\n');
    const auto line = table.substr(0, newline);
    table = newline == std::string_view::npos ? std::string_view() : table.substr(newline + 1);
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."; the
    // local address is "<hex address>:<hex port>".
    const auto f = fields(line);
    if (f.size() < 10 || f[3] != kListenState) continue;
    const auto colon = f[1].rfind(':');
    std::uint32_t localPort = 0;
    std::uint64_t inode = 0;
    if (colon == std::string_view::npos || !parseNumber(f[1].substr(colon + 1), localPort, 16) ||
        localPort != port || !parseNumber(f[9], inode, 10) || inode == 0)
      continue;
    inodes.push_back(inode);
  }
  return inodes;
}

Result<std::vector<pid_t>> tcpListenerProcesses(std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  std::optional<Error> failure;
  bool anyRead = false;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto table = readFile(path);
    if (!table) {
      failure = table.error();
      continue;
    }
    anyRead = true;
    const auto found = listeningSocketInodes(*table, port);
    inodes.insert(inodes.end(), found.begin(), found.end());
  }
  if (!anyRead) return fail(*failure);
  std::vector<pid_t> owners;
  if (inodes.empty()) return owners;
  for (const pid_t pid : processIds()) owners.insert(owners.end(), socketsHeld(pid, inodes), pid);
  return owners;
}

}  // namespace orvane::platform
