#pragma once
// Turning the long technical output of a failed helper run or task into
// something a user can act on: one short message per keyword group, and
// whether a line of output looks like a failure line.
//
// Keywords match anywhere in the text (no word boundaries) after only the
// ASCII capitals have been lowered; other letters are compared as they are.

#include <span>
#include <string_view>

namespace orvane::desktop {

// The message of the first keyword group the text mentions, "安装程序返回错误"
// when it mentions none. Never empty.
std::string_view classifyErrorText(std::string_view text);

// The line mentions a failure keyword ("error", "failed", "timed out", ...).
bool isFailureLine(std::string_view line);

// Whether `text` with its ASCII capitals lowered holds any of `keywords`
// (given in lower case).
bool mentionsAnyAsciiFolded(std::string_view text, std::span<const std::string_view> keywords);

}  // namespace orvane::desktop
