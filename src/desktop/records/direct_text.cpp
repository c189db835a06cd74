#include "desktop/records/direct_text.h"

#include "desktop/records/json_string_bytes.h"

namespace orvane::desktop::strict::detail {
namespace {

void appendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      constexpr std::string_view kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

bool appendJsonText(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && plainAscii(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text, i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      appendEscape(out, c);
      ++i;
      continue;
    }
    const std::size_t length = utf8Sequence(text.substr(i));
    if (length == 0) return false;
    out.append(text, i, length);
    i += length;
  }
  out += '"';
  return true;
}

}  // namespace orvane::desktop::strict::detail
