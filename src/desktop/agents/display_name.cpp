#include "desktop/agents/display_name.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace orvane::desktop {
namespace {

bool separates(UChar32 c) { return c == '-' || c == '_' || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::string displayPiece(const icu::UnicodeString& piece) {
  const int32_t firstLength = U16_LENGTH(piece.char32At(0));
  icu::UnicodeString first(piece, 0, firstLength);
  icu::UnicodeString rest(piece, firstLength);
  first.toUpper(icu::Locale::getRoot());
  rest.toLower(icu::Locale::getRoot());
  std::string out;
  first.append(rest).toUTF8String(out);
  return out;
}

}  // namespace

std::string agentDisplayName(std::string_view agentId) {
  // Invalid UTF-8 reads as U+FFFD, which is neither a separator nor cased.
  const icu::UnicodeString id = icu::UnicodeString::fromUTF8(icu::StringPiece(agentId.data(), static_cast<int32_t>(agentId.size())));
  std::string name;
  int32_t start = 0;
  const auto flush = [&](int32_t end) {
    if (end > start) {
      if (!name.empty()) name += ' ';
      name += displayPiece(icu::UnicodeString(id, start, end - start));
    }
  };
  for (int32_t i = 0; i < id.length(); i = id.moveIndex32(i, 1)) {
    if (!separates(id.char32At(i))) continue;
    flush(i);
    start = id.moveIndex32(i, 1);
  }
  flush(id.length());
  return name.empty() ? std::string("Agent") : name;
}

}  // namespace orvane::desktop
