#pragma once
// UTF-8 helpers with Go's rules: an invalid byte counts as one rune (U+FFFD),
// white space is Unicode's, case folding is the simple one-to-one folding.

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::unicode {

// Decodes the rune at the start of `text`; an invalid or cut sequence gives
// U+FFFD with size 1. An empty text gives size 0.
struct Rune {
  char32_t value;
  std::size_t size;
};
Rune decode(std::string_view text);
void appendUtf8(std::string& out, char32_t rune);

bool isSpace(char32_t rune);          // Go's unicode.IsSpace
std::string_view trimSpace(std::string_view text);  // strings.TrimSpace
std::size_t runeCount(std::string_view text);       // utf8.RuneCountInString
// The longest prefix of at most `count` runes (an invalid byte counts as one).
std::string_view firstRunes(std::string_view text, std::size_t count);
bool validUtf8(std::string_view text);
// Replaces every invalid byte by U+FFFD (as Go's encoders do).
std::string toValidUtf8(std::string_view text);

// Case data covers every simple lower-case mapping and case orbit of Unicode
// 14; Go keeps U+0130 and U+0131 out of the i/I orbit, and so does this.
char32_t toLower(char32_t rune);       // unicode.ToLower (simple mapping)
std::string toLower(std::string_view text);  // strings.ToLower
bool equalFold(std::string_view a, std::string_view b);  // strings.EqualFold
// Only the ASCII capitals A-Z lowered; every other byte kept as it is (for
// keyword tests on outside output).
std::string toLowerAscii(std::string_view text);

}  // namespace orvane::unicode
