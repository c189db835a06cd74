#pragma once
// Which locales this machine can load.

#include <string_view>

namespace orvane::platform {

// True when the C library can load the locale `name` (from the installed
// locale archive or folders, or $LOCPATH when set) and its character set is
// UTF-8. A program handed a locale that fails here falls back to plain
// ASCII and shows UTF-8 text as escapes.
bool utf8LocaleInstalled(std::string_view name);

}  // namespace orvane::platform
