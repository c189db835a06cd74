#include "agent/sessionadapter/listing.h"

#include "common/unicode.h"

namespace orvane::sessionadapter {

std::vector<DirEntry> readDirOrEmpty(const std::filesystem::path& dir) {
  auto entries = platform::listDirectory(dir);
  return entries ? std::move(*entries) : std::vector<DirEntry>{};
}

std::vector<std::string> subdirectories(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (entry.isDir) names.push_back(entry.name);
  }
  return names;
}

std::string_view extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool hasExtensionFold(std::string_view name, std::string_view ext) { return unicode::equalFold(extension(name), ext); }

std::string_view stem(std::string_view name) { return name.substr(0, name.size() - extension(name).size()); }

}  // namespace orvane::sessionadapter
