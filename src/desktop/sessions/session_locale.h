#pragma once
// The LANG a session's programs get: a UTF-8 console, and never a locale the
// machine lacks (a missing one makes vim and less show Chinese as escapes).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

inline constexpr std::string_view kPreferredSessionLocale = "en_US.UTF-8";
inline constexpr std::string_view kFallbackSessionLocale = "C.UTF-8";

// True when the locale can be loaded and is UTF-8.
using Utf8LocaleCheck = std::function<bool(std::string_view)>;

// en_US.UTF-8 when installed; else the user's own LANG when it names an
// installed UTF-8 locale; else C.UTF-8, which the C library always has.
std::string sessionLocale(const Utf8LocaleCheck& installed, const std::optional<std::string>& userLang);

// The same for this machine and the desktop's own LANG.
std::string hostSessionLocale();

}  // namespace orvane::desktop
