#pragma once
// What of a failed script's output may be shown: the texts of its parameters
// (API keys, tokens) never, and only the last few lines of its error output.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace orvane::configscript {

inline constexpr std::string_view kRedacted = "***";

// Every text value in `parameters` (members of objects and elements of
// arrays, at any depth) of at least four bytes: what a script could echo
// back.
std::vector<std::string> parameterSecrets(const json::Value& parameters);

// `text` with every occurrence of each secret replaced by kRedacted (the
// longest first, so that one secret inside another leaves nothing behind).
std::string redactParameters(std::string_view text, std::vector<std::string> secrets);

// The last `count` non-blank lines of `output`, each cut to `width` bytes
// (on a UTF-8 boundary), joined by " | ".
std::string lastLines(std::string_view output, std::size_t count = 5, std::size_t width = 300);

}  // namespace orvane::configscript
