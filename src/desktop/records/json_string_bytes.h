#pragma once
// How the bytes inside a JSON string are taken, for the reader and the
// text writer alike.

#include <cstddef>
#include <string_view>

namespace orvane::desktop {

// Stands for itself inside a JSON string: not a quotation mark, backslash,
// control character or the start of a multi-byte sequence.
inline bool plainAscii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The length of the UTF-8 sequence at the start of `bytes`, 0 when it is not
// one (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t utf8Sequence(std::string_view bytes);

}  // namespace orvane::desktop
