#pragma once
// Opening things outside the window with the user's default programs: web
// pages the page links to, and (for other desktop code) any target the
// system opener accepts.

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::desktop {

inline constexpr std::string_view kInvalidLinkText = "外部链接格式无效";
inline constexpr std::string_view kNotWebPageText = "只能打开有效的 HTTP 或 HTTPS 网页链接";

// How long the opener is watched for a refusal; one still running then (a
// browser started in its foreground) has opened the target.
inline constexpr std::chrono::milliseconds kOpenerWatch{2000};

// Hands `target` (a URL or a file path) to the system opener as its one
// argument, never through a shell. A start failure or a non-zero exit fails
// with "无法打开页面（xdg-open 错误码 {}）", the opener's exit status in the
// braces (127 when it could not be started).
Status shellOpen(std::string_view target);

// Opens a plain web address in the default browser: the text trimmed of
// Unicode white space must be an absolute URL ("外部链接格式无效") with the
// scheme http or https, a host and no user name or password ("只能打开有效的
// HTTP 或 HTTPS 网页链接"); the browser gets the URL's normalised form.
Status openExternalUrl(std::string_view text);

// The form users know of a Windows extended-length path: "\\?\C:\x" is
// "C:\x", "\\?\UNC\srv\share" is "\\srv\share"; any other text is kept.
std::string stripVerbatimPrefix(std::string_view path);

}  // namespace orvane::desktop
