#include "common/path_policy.h"

#include <vector>

#include "common/unicode.h"

namespace orvane {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a Windows volume: "C:" or "\\host\share" (either separator).
std::size_t windowsVolumeLength(std::string_view path) {
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) return 2;
  if (path.size() < 5 || !sep(path[0]) || !sep(path[1]) || sep(path[2]) || path[2] == '.') return 0;
  std::size_t n = 3;
  while (n < path.size() && !sep(path[n])) ++n;  // host
  if (n + 1 >= path.size() || sep(path[n + 1])) return 0;
  ++n;
  while (n < path.size() && !sep(path[n])) ++n;  // share
  return n;
}

}  // namespace

PathPolicy PathPolicy::posix() { return PathPolicy(false); }
PathPolicy PathPolicy::windows() { return PathPolicy(true); }

std::string PathPolicy::clean(std::string_view path) const {
  const char separator = windows_ ? '\\' : '/';
  std::string volume;
  if (windows_) {
    const std::size_t volumeLength = windowsVolumeLength(path);
    volume.assign(path.substr(0, volumeLength));
    for (char& c : volume) {
      if (c == '/') c = '\\';
    }
    path.remove_prefix(volumeLength);
    if (path.empty()) return volume.size() > 2 ? volume : volume + ".";
  }
  if (path.empty()) return ".";
  const bool rooted = isSeparator(path.front());
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = volume;
  if (rooted) out += separator;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  if (parts.empty() && !rooted) out += ".";
  return out;
}

std::string PathPolicy::base(std::string_view path) const {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  if (windows_) path.remove_prefix(windowsVolumeLength(path));
  std::size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  path.remove_prefix(start);
  if (path.empty()) return std::string(1, windows_ ? '\\' : '/');
  return std::string(path);
}

bool PathPolicy::equal(std::string_view a, std::string_view b) const {
  return windows_ ? unicode::equalFold(a, b) : a == b;
}

bool sameDirectory(const PathPolicy& paths, std::string_view recorded, std::string_view wanted) {
  wanted = unicode::trimSpace(wanted);
  if (wanted.empty()) return true;
  return paths.equal(paths.clean(recorded), paths.clean(wanted));
}

}  // namespace orvane
