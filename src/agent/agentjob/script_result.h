#pragma once
// The result file of a lifecycle script: NAME=value lines that the script
// writes to the file ORVANE_RESULT_FILE names, which later scripts of the
// same job see as ORVANE_RESULT_<NAME>; and the reboot marker among them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::agentjob {

inline constexpr std::string_view kResultFileName = "result.env";
inline constexpr std::string_view kRebootMarker = "REBOOT_REQUIRED";

// One or more of A-Z, 0-9 and "_", not beginning with a digit.
bool isResultName(std::string_view name);

// The pairs of the file's lines in their order: per line a leading UTF-8
// byte-order mark is dropped and white space trimmed, then the line is cut
// at its first "="; lines without a result name before it are skipped. The
// value is everything after the "=".
std::vector<std::pair<std::string, std::string>> parseScriptResult(std::string_view text);

// A line that, with byte-order mark and white space dropped, equals
// "ORVANE_" + marker + "=true" in any letter case.
bool scriptResultHasMarker(std::string_view text, std::string_view marker);

}  // namespace orvane::agentjob
