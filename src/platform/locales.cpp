#include "platform/locales.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

namespace orvane::platform {

bool utf8LocaleInstalled(std::string_view name) {
  if (name.empty()) return false;
  const std::string text(name);
  const locale_t loaded = ::newlocale(LC_ALL_MASK, text.c_str(), static_cast<locale_t>(nullptr));
  if (loaded == static_cast<locale_t>(nullptr)) return false;
  const std::string_view codeset = ::nl_langinfo_l(CODESET, loaded);
  const bool utf8 = codeset == "UTF-8";
  ::freelocale(loaded);
  return utf8;
}

}  // namespace orvane::platform
