#include "common/encoding.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "common/gofmt.h"

namespace orvane::encoding {
namespace {

constexpr std::string_view kStdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeMap = std::array<std::uint8_t, 256>;

constexpr DecodeMap makeDecodeMap(std::string_view alphabet) {
  DecodeMap map{};
  map.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) map[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return map;
}

constexpr DecodeMap kStdDecode = makeDecodeMap(kStdAlphabet);
constexpr DecodeMap kUrlDecode = makeDecodeMap(kUrlAlphabet);

std::string encode(std::string_view data, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                            static_cast<unsigned char>(data[i + 2]);
    out += alphabet[v >> 18 & 0x3F];
    out += alphabet[v >> 12 & 0x3F];
    out += alphabet[v >> 6 & 0x3F];
    out += alphabet[v & 0x3F];
  }
  const std::size_t rest = data.size() - i;
  if (rest == 0) return out;
  std::uint32_t v = static_cast<unsigned char>(data[i]) << 16;
  if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
  out += alphabet[v >> 18 & 0x3F];
  out += alphabet[v >> 12 & 0x3F];
  if (rest == 2) out += alphabet[v >> 6 & 0x3F];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

Error corruptInput(std::size_t offset) { return Error(sprintf("illegal base64 data at input byte %d", offset)); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

// Decodes the way Go's base64.Encoding.Decode does (non-strict): line breaks
// are skipped, padding is required exactly when `pad` is set, and the error
// names the offset of the first offending byte.
Result<std::string> decode(std::string_view src, const DecodeMap& map, bool pad) {
  std::string out;
  out.reserve(src.size() / 4 * 3 + 3);
  std::size_t si = 0;
  while (true) {
    std::array<std::uint8_t, 4> quantum{};
    std::size_t dlen = 4;
    bool trailingGarbage = false;
    std::size_t garbageAt = 0;
    for (std::size_t j = 0; j < quantum.size(); ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        if (j == 1 || pad) return fail(corruptInput(si - j));
        dlen = j;
        break;
      }
      const char in = src[si++];
      const std::uint8_t value = map[static_cast<unsigned char>(in)];
      if (value != kInvalid) {
        quantum[j] = value;
        continue;
      }
      if (isNewline(in)) {
        --j;
        continue;
      }
      if (!pad || in != '=') return fail(corruptInput(si - 1));
      // Padding ends the input.
      if (j < 2) return fail(corruptInput(si - 1));
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) ++si;
        if (si == src.size()) return fail(corruptInput(src.size()));
        if (src[si] != '=') return fail(corruptInput(si - 1));
        ++si;
      }
      while (si < src.size() && isNewline(src[si])) ++si;
      if (si < src.size()) {
        trailingGarbage = true;
        garbageAt = si;
      }
      dlen = j;
      break;
    }
    const std::uint32_t v = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
    out += static_cast<char>(v >> 16 & 0xFF);
    if (dlen >= 3) out += static_cast<char>(v >> 8 & 0xFF);
    if (dlen == 4) out += static_cast<char>(v & 0xFF);
    if (trailingGarbage) return fail(corruptInput(garbageAt));
    if (dlen < 4) return out;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's %#U of a byte taken as a rune: "U+0067 'g'" when printable.
std::string runeForm(unsigned char b) {
  std::string text = fmt::format("U+{:04X}", b);
  const bool printable = (b >= 0x20 && b < 0x7F) || (b >= 0xA1 && b != 0xAD);
  if (!printable) return text;
  text += " '";
  if (b < 0x80) {
    text += static_cast<char>(b);
  } else {
    text += static_cast<char>(0xC0 | b >> 6);
    text += static_cast<char>(0x80 | (b & 0x3F));
  }
  text += '\'';
  return text;
}

Error invalidHexByte(char c) { return Error("encoding/hex: invalid byte: " + runeForm(static_cast<unsigned char>(c))); }

}  // namespace

std::string base64StdEncode(std::string_view data) { return encode(data, kStdAlphabet, true); }
std::string base64RawStdEncode(std::string_view data) { return encode(data, kStdAlphabet, false); }
std::string base64UrlEncode(std::string_view data) { return encode(data, kUrlAlphabet, true); }
std::string base64RawUrlEncode(std::string_view data) { return encode(data, kUrlAlphabet, false); }

Result<std::string> base64StdDecode(std::string_view text) { return decode(text, kStdDecode, true); }
Result<std::string> base64RawStdDecode(std::string_view text) { return decode(text, kStdDecode, false); }
Result<std::string> base64UrlDecode(std::string_view text) { return decode(text, kUrlDecode, true); }
Result<std::string> base64RawUrlDecode(std::string_view text) { return decode(text, kUrlDecode, false); }

std::string hexEncode(std::string_view data) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

Result<std::string> hexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    if (high < 0) return fail(invalidHexByte(text[i]));
    const int low = hexValue(text[i + 1]);
    if (low < 0) return fail(invalidHexByte(text[i + 1]));
    out += static_cast<char>(high << 4 | low);
  }
  if (i < text.size()) {
    // An invalid last byte is reported before the odd length.
    if (hexValue(text[i]) < 0) return fail(invalidHexByte(text[i]));
    return fail(Error("encoding/hex: odd length hex string"));
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace orvane::encoding
