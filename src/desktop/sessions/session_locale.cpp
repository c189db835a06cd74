#include "desktop/sessions/session_locale.h"

#include "common/unicode.h"
#include "platform/environment.h"
#include "platform/locales.h"

namespace orvane::desktop {

std::string sessionLocale(const Utf8LocaleCheck& installed, const std::optional<std::string>& userLang) {
  if (installed(kPreferredSessionLocale)) return std::string(kPreferredSessionLocale);
  if (userLang) {
    const std::string_view own = unicode::trimSpace(*userLang);
    if (!own.empty() && installed(own)) return std::string(own);
  }
  return std::string(kFallbackSessionLocale);
}

std::string hostSessionLocale() {
  return sessionLocale(platform::utf8LocaleInstalled, platform::environmentVariable("LANG"));
}

}  // namespace orvane::desktop
