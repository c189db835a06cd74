#pragma once
// What the machine offers the agents' installers: Node.js, npm, Python and
// uv on PATH with their versions, npm's global prefix, and the problems found
// (EnvironmentConflict, a record the desktop shows as well).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/npmrunner/host.h"
#include "common/context.h"
#include "common/json.h"

namespace orvane::npmrunner {

// The names tried for each tool, in order.
inline const std::vector<std::string> kPythonNames{"python3", "python"};
inline const std::vector<std::string> kUvNames{"uv"};

struct ToolProbe {
  bool found = false;
  std::string path;
  // The version run's output, trimmed, cut to 256 bytes and "...".
  std::string version;
  // The version run succeeded and the major version meets the tool's minimum.
  bool compatible = false;
};

struct EnvironmentConflict {
  std::string code;
  std::string severity;  // "error" or "warning"
  std::vector<std::string> paths;
  std::string message;
};
json::Value toJson(const EnvironmentConflict& conflict);

struct RuntimeEnvironment {
  std::string platform;
  ToolProbe node;
  ToolProbe npm;
  ToolProbe python;
  ToolProbe uv;
  std::string npmGlobalPrefix;
  int pathEntryCount = 0;
  bool pathUsable = false;
  std::vector<EnvironmentConflict> conflicts;
};

// Never fails: what cannot be found or run is reported in the record. The
// tools are probed one after the other, each version run limited to 10 s.
RuntimeEnvironment inspectEnvironment(const Context& context, const Host& host);
RuntimeEnvironment inspectEnvironment(const Context& context);
// Only the platform, node and npm.
RuntimeEnvironment inspectRuntimeVersions(const Context& context, const Host& host);
RuntimeEnvironment inspectRuntimeVersions(const Context& context);

// The first of `names` on PATH, run with "--version" in `workingDir`.
ToolProbe probeEnvironmentTool(const Context& context, const Host& host, const std::vector<std::string>& names,
                               std::optional<int> minimumMajor, const std::string& workingDir);
// The first word (after leading v/V letters) that begins with an integer
// gives it; 0 when none does.
int parseMajorVersion(std::string_view text);

struct PathReport {
  int entryCount = 0;
  bool usable = false;
};
PathReport pathReport(const Host& host);
// How many PATH folders repeat an earlier one.
int duplicateCount(const Host& host);
bool pathContains(const Host& host, std::string_view path);
// Every file of one of `names` in a PATH folder, each folder once.
std::vector<std::string> executableCandidates(const Host& host, const std::vector<std::string>& names);
bool samePath(std::string_view a, std::string_view b);

}  // namespace orvane::npmrunner
