#pragma once
// Base64 (standard and URL alphabets, padded and raw) and hexadecimal text,
// with decoding errors worded as Go's encoding packages word them.

#include <string>
#include <string_view>

#include "common/error.h"

namespace orvane::encoding {

std::string base64StdEncode(std::string_view data);
std::string base64RawStdEncode(std::string_view data);
std::string base64UrlEncode(std::string_view data);
std::string base64RawUrlEncode(std::string_view data);

// Errors read "illegal base64 data at input byte N".
Result<std::string> base64StdDecode(std::string_view text);
Result<std::string> base64RawStdDecode(std::string_view text);
Result<std::string> base64UrlDecode(std::string_view text);
Result<std::string> base64RawUrlDecode(std::string_view text);

// Lower-case digits.
std::string hexEncode(std::string_view data);
// Accepts either case; errors read "encoding/hex: invalid byte: U+0067 'g'"
// or "encoding/hex: odd length hex string".
Result<std::string> hexDecode(std::string_view text);

// The value of one hexadecimal digit of either case; -1 for any other byte.
int hexDigitValue(char c);
// "%xx" escapes decoded; a malformed escape stays as it is.
std::string percentDecode(std::string_view text);

}  // namespace orvane::encoding
