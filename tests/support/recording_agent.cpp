#include "support/recording_agent.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "support/temp_dir.h"

namespace orvane::testing {

std::optional<std::string> RecordedRun::variable(std::string_view name) const {
  const std::string prefix = std::string(name) + "=";
  for (const std::string& entry : env)
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return std::nullopt;
}

bool RecordedRun::argsMention(std::string_view text) const {
  for (const std::string& arg : args)
    if (arg.find(text) != std::string::npos) return true;
  return false;
}

std::vector<RecordedRun> recordedRuns(const std::filesystem::path& file) {
  std::vector<RecordedRun> runs;
  if (!std::filesystem::exists(file)) return runs;
  const std::string content = readFile(file);
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    auto line = json::parse(std::string_view(content).substr(start, end - start));
    EXPECT_TRUE(line) << "an unreadable record in " << file;
    if (line) {
      RecordedRun run;
      run.args = line->at("args").get<std::vector<std::string>>();
      run.env = line->at("env").get<std::vector<std::string>>();
      if (line->contains("stdin")) run.stdinBytes = line->at("stdin").get<std::string>();
      runs.push_back(std::move(run));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return runs;
}

}  // namespace orvane::testing
