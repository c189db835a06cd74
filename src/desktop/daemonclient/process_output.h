#pragma once
// The short, secret-free texts that error messages and the client
// diagnostics carry for a child's output. Lengths are in characters
// (Unicode scalar values), not bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop {

inline constexpr std::size_t kCombinedOutputLimit = 32768;
inline constexpr std::size_t kSummaryLineLimit = 8;
inline constexpr std::size_t kSummaryLimit = 6000;

// Lines as a viewer shows them: split at "\n" with a "\r" before it dropped;
// a final "\n" starts no empty line.
std::vector<std::string_view> splitLines(std::string_view text);

// Both streams as UTF-8 (invalid bytes replaced), each trimmed; the
// non-empty ones joined by "\n", stdout first; cut to kCombinedOutputLimit.
std::string combineProcessOutput(std::string_view stdoutBytes, std::string_view stderrBytes);

// The non-empty trimmed lines with secrets redacted; of them the failure
// lines, or all when none is one; the last kSummaryLineLimit joined by "\n";
// cut to kSummaryLimit. Empty when the text holds no visible line.
std::string summarizeErrorOutput(std::string_view text);

}  // namespace orvane::desktop
