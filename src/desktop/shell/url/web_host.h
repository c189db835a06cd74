#pragma once
// The host of a web URL: a domain (international names in their ASCII
// form), an IPv4 address (also in the legacy forms "0x7f.1", "2130706433"),
// an IPv6 address in brackets, or for other schemes an opaque text.

#include <optional>
#include <string>
#include <string_view>

namespace orvane::desktop {

// The serialised host, or nullopt when `input` is no valid host. `special`
// is whether the URL's scheme is a special one (http, https, ws, wss, ftp,
// file); other schemes keep their host opaque.
std::optional<std::string> parseWebHost(std::string_view input, bool special);

// Percent-encodes every byte of `text` that `inSet` selects, as "%XX".
template <typename Set>
void percentEncodeInto(std::string& out, std::string_view text, Set inSet) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (inSet(byte)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
}

// Bytes above 0x7E and below 0x20: the smallest set, which every other
// set contains.
inline bool inC0ControlSet(unsigned char c) { return c < 0x20 || c > 0x7E; }

}  // namespace orvane::desktop
