#pragma once
// A file of JSON lines (the desktop's diagnostics log and queue), read back
// as the records it holds, oldest first.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/temp_dir.h"

namespace orvane::testing {

// Nothing when the file does not exist; a line that is not JSON is a
// parse failure, thrown.
inline std::vector<json::Value> readJsonLines(const std::filesystem::path& file) {
  std::vector<json::Value> records;
  if (!std::filesystem::exists(file)) return records;
  std::istringstream lines(readFile(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) records.push_back(json::Value::parse(line));
  }
  return records;
}

}  // namespace orvane::testing
