#include "common/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace orvane::unicode {
namespace {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;

bool isContinuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) { return b >= lo && b <= hi; }

bool isInvalid(const Rune& r) { return r.value == kRuneError && r.size == 1; }

// Decodes the last rune of `text` as utf8.DecodeLastRuneInString does.
Rune decodeLast(std::string_view text) {
  const std::size_t end = text.size();
  if (static_cast<unsigned char>(text[end - 1]) < 0x80) return {static_cast<char32_t>(text[end - 1]), 1};
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > limit && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const Rune r = decode(text.substr(start));
  if (start + r.size != end) return {kRuneError, 1};
  return r;
}

// Simple lower-case mapping of all of Unicode 14 (UnicodeData.txt field 13,
// with U+0130 mapped to 'i' as Go does). A range either shifts every rune by
// `delta` or, when `alternate`, maps every other rune from `lo` to the next one
// (upper/lower pairs that sit side by side).
struct CaseRange {
  char32_t lo;
  char32_t hi;
  std::int32_t delta;
  bool alternate;
};
constexpr CaseRange kLower[] = {
    {0x0041, 0x005A, 32, false}, {0x00C0, 0x00D6, 32, false}, {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012E, 1, true}, {0x0130, 0x0130, -199, false}, {0x0132, 0x0136, 1, true},
    {0x0139, 0x0147, 1, true}, {0x014A, 0x0176, 1, true}, {0x0178, 0x0178, -121, false},
    {0x0179, 0x017D, 1, true}, {0x0181, 0x0181, 210, false}, {0x0182, 0x0184, 1, true},
    {0x0186, 0x0186, 206, false}, {0x0187, 0x0187, 1, false}, {0x0189, 0x018A, 205, false},
    {0x018B, 0x018B, 1, false}, {0x018E, 0x018E, 79, false}, {0x018F, 0x018F, 202, false},
    {0x0190, 0x0190, 203, false}, {0x0191, 0x0191, 1, false}, {0x0193, 0x0193, 205, false},
    {0x0194, 0x0194, 207, false}, {0x0196, 0x0196, 211, false}, {0x0197, 0x0197, 209, false},
    {0x0198, 0x0198, 1, false}, {0x019C, 0x019C, 211, false}, {0x019D, 0x019D, 213, false},
    {0x019F, 0x019F, 214, false}, {0x01A0, 0x01A4, 1, true}, {0x01A6, 0x01A6, 218, false},
    {0x01A7, 0x01A7, 1, false}, {0x01A9, 0x01A9, 218, false}, {0x01AC, 0x01AC, 1, false},
    {0x01AE, 0x01AE, 218, false}, {0x01AF, 0x01AF, 1, false}, {0x01B1, 0x01B2, 217, false},
    {0x01B3, 0x01B5, 1, true}, {0x01B7, 0x01B7, 219, false}, {0x01B8, 0x01B8, 1, false},
    {0x01BC, 0x01BC, 1, false}, {0x01C4, 0x01C4, 2, false}, {0x01C5, 0x01C5, 1, false},
    {0x01C7, 0x01C7, 2, false}, {0x01C8, 0x01C8, 1, false}, {0x01CA, 0x01CA, 2, false},
    {0x01CB, 0x01DB, 1, true}, {0x01DE, 0x01EE, 1, true}, {0x01F1, 0x01F1, 2, false},
    {0x01F2, 0x01F4, 1, true}, {0x01F6, 0x01F6, -97, false}, {0x01F7, 0x01F7, -56, false},
    {0x01F8, 0x021E, 1, true}, {0x0220, 0x0220, -130, false}, {0x0222, 0x0232, 1, true},
    {0x023A, 0x023A, 10795, false}, {0x023B, 0x023B, 1, false}, {0x023D, 0x023D, -163, false},
    {0x023E, 0x023E, 10792, false}, {0x0241, 0x0241, 1, false}, {0x0243, 0x0243, -195, false},
    {0x0244, 0x0244, 69, false}, {0x0245, 0x0245, 71, false}, {0x0246, 0x024E, 1, true},
    {0x0370, 0x0372, 1, true}, {0x0376, 0x0376, 1, false}, {0x037F, 0x037F, 116, false},
    {0x0386, 0x0386, 38, false}, {0x0388, 0x038A, 37, false}, {0x038C, 0x038C, 64, false},
    {0x038E, 0x038F, 63, false}, {0x0391, 0x03A1, 32, false}, {0x03A3, 0x03AB, 32, false},
    {0x03CF, 0x03CF, 8, false}, {0x03D8, 0x03EE, 1, true}, {0x03F4, 0x03F4, -60, false},
    {0x03F7, 0x03F7, 1, false}, {0x03F9, 0x03F9, -7, false}, {0x03FA, 0x03FA, 1, false},
    {0x03FD, 0x03FF, -130, false}, {0x0400, 0x040F, 80, false}, {0x0410, 0x042F, 32, false},
    {0x0460, 0x0480, 1, true}, {0x048A, 0x04BE, 1, true}, {0x04C0, 0x04C0, 15, false},
    {0x04C1, 0x04CD, 1, true}, {0x04D0, 0x052E, 1, true}, {0x0531, 0x0556, 48, false},
    {0x10A0, 0x10C5, 7264, false}, {0x10C7, 0x10C7, 7264, false}, {0x10CD, 0x10CD, 7264, false},
    {0x13A0, 0x13EF, 38864, false}, {0x13F0, 0x13F5, 8, false}, {0x1C90, 0x1CBA, -3008, false},
    {0x1CBD, 0x1CBF, -3008, false}, {0x1E00, 0x1E94, 1, true}, {0x1E9E, 0x1E9E, -7615, false},
    {0x1EA0, 0x1EFE, 1, true}, {0x1F08, 0x1F0F, -8, false}, {0x1F18, 0x1F1D, -8, false},
    {0x1F28, 0x1F2F, -8, false}, {0x1F38, 0x1F3F, -8, false}, {0x1F48, 0x1F4D, -8, false},
    {0x1F59, 0x1F59, -8, false}, {0x1F5B, 0x1F5B, -8, false}, {0x1F5D, 0x1F5D, -8, false},
    {0x1F5F, 0x1F5F, -8, false}, {0x1F68, 0x1F6F, -8, false}, {0x1F88, 0x1F8F, -8, false},
    {0x1F98, 0x1F9F, -8, false}, {0x1FA8, 0x1FAF, -8, false}, {0x1FB8, 0x1FB9, -8, false},
    {0x1FBA, 0x1FBB, -74, false}, {0x1FBC, 0x1FBC, -9, false}, {0x1FC8, 0x1FCB, -86, false},
    {0x1FCC, 0x1FCC, -9, false}, {0x1FD8, 0x1FD9, -8, false}, {0x1FDA, 0x1FDB, -100, false},
    {0x1FE8, 0x1FE9, -8, false}, {0x1FEA, 0x1FEB, -112, false}, {0x1FEC, 0x1FEC, -7, false},
    {0x1FF8, 0x1FF9, -128, false}, {0x1FFA, 0x1FFB, -126, false}, {0x1FFC, 0x1FFC, -9, false},
    {0x2126, 0x2126, -7517, false}, {0x212A, 0x212A, -8383, false}, {0x212B, 0x212B, -8262, false},
    {0x2132, 0x2132, 28, false}, {0x2160, 0x216F, 16, false}, {0x2183, 0x2183, 1, false},
    {0x24B6, 0x24CF, 26, false}, {0x2C00, 0x2C2F, 48, false}, {0x2C60, 0x2C60, 1, false},
    {0x2C62, 0x2C62, -10743, false}, {0x2C63, 0x2C63, -3814, false}, {0x2C64, 0x2C64, -10727, false},
    {0x2C67, 0x2C6B, 1, true}, {0x2C6D, 0x2C6D, -10780, false}, {0x2C6E, 0x2C6E, -10749, false},
    {0x2C6F, 0x2C6F, -10783, false}, {0x2C70, 0x2C70, -10782, false}, {0x2C72, 0x2C72, 1, false},
    {0x2C75, 0x2C75, 1, false}, {0x2C7E, 0x2C7F, -10815, false}, {0x2C80, 0x2CE2, 1, true},
    {0x2CEB, 0x2CED, 1, true}, {0x2CF2, 0x2CF2, 1, false}, {0xA640, 0xA66C, 1, true},
    {0xA680, 0xA69A, 1, true}, {0xA722, 0xA72E, 1, true}, {0xA732, 0xA76E, 1, true},
    {0xA779, 0xA77B, 1, true}, {0xA77D, 0xA77D, -35332, false}, {0xA77E, 0xA786, 1, true},
    {0xA78B, 0xA78B, 1, false}, {0xA78D, 0xA78D, -42280, false}, {0xA790, 0xA792, 1, true},
    {0xA796, 0xA7A8, 1, true}, {0xA7AA, 0xA7AA, -42308, false}, {0xA7AB, 0xA7AB, -42319, false},
    {0xA7AC, 0xA7AC, -42315, false}, {0xA7AD, 0xA7AD, -42305, false}, {0xA7AE, 0xA7AE, -42308, false},
    {0xA7B0, 0xA7B0, -42258, false}, {0xA7B1, 0xA7B1, -42282, false}, {0xA7B2, 0xA7B2, -42261, false},
    {0xA7B3, 0xA7B3, 928, false}, {0xA7B4, 0xA7C2, 1, true}, {0xA7C4, 0xA7C4, -48, false},
    {0xA7C5, 0xA7C5, -42307, false}, {0xA7C6, 0xA7C6, -35384, false}, {0xA7C7, 0xA7C9, 1, true},
    {0xA7D0, 0xA7D0, 1, false}, {0xA7D6, 0xA7D8, 1, true}, {0xA7F5, 0xA7F5, 1, false},
    {0xFF21, 0xFF3A, 32, false}, {0x10400, 0x10427, 40, false}, {0x104B0, 0x104D3, 40, false},
    {0x10570, 0x1057A, 39, false}, {0x1057C, 0x1058A, 39, false}, {0x1058C, 0x10592, 39, false},
    {0x10594, 0x10595, 39, false}, {0x10C80, 0x10CB2, 64, false}, {0x118A0, 0x118BF, 32, false},
    {0x16E40, 0x16E5F, 32, false}, {0x1E900, 0x1E921, 34, false},
};

// Runes that are already lower case but fold together with another lower-case
// rune (Go's case orbits): each maps to the lower case of its orbit's capital.
struct FoldPair {
  char32_t from;
  char32_t to;
};
constexpr FoldPair kFoldExtra[] = {
    {0x00B5, 0x03BC}, {0x017F, 0x0073}, {0x0345, 0x03B9}, {0x03C2, 0x03C3}, {0x03D0, 0x03B2}, {0x03D1, 0x03B8},
    {0x03D5, 0x03C6}, {0x03D6, 0x03C0}, {0x03F0, 0x03BA}, {0x03F1, 0x03C1}, {0x03F5, 0x03B5}, {0x1C80, 0x0432},
    {0x1C81, 0x0434}, {0x1C82, 0x043E}, {0x1C83, 0x0441}, {0x1C84, 0x0442}, {0x1C85, 0x0442}, {0x1C86, 0x044A},
    {0x1C87, 0x0463}, {0x1C88, 0xA64B}, {0x1E9B, 0x1E61}, {0x1FBE, 0x03B9},
};

// The rune every member of its case orbit shares, for equalFold.
char32_t foldKey(char32_t rune) {
  // Go keeps dotted capital I and dotless small i out of the i/I orbit.
  if (rune == 0x130 || rune == 0x131) return rune;
  const char32_t lower = toLower(rune);
  const auto* it = std::lower_bound(std::begin(kFoldExtra), std::end(kFoldExtra), lower,
                                    [](const FoldPair& p, char32_t r) { return p.from < r; });
  return it != std::end(kFoldExtra) && it->from == lower ? it->to : lower;
}

}  // namespace

Rune decode(std::string_view text) {
  if (text.empty()) return {kRuneError, 0};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return {b0, 1};
  constexpr Rune invalid{kRuneError, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (text.size() < 2 || !isContinuation(at(1))) return invalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (at(1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // E0 excludes overlongs, ED excludes surrogates.
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (text.size() < 3 || !isContinuation(at(1), lo, hi) || !isContinuation(at(2))) return invalid;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // F0 excludes overlongs, F4 excludes runes past U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (text.size() < 4 || !isContinuation(at(1), lo, hi) || !isContinuation(at(2)) || !isContinuation(at(3))) {
      return invalid;
    }
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F)),
            4};
  }
  return invalid;
}

void appendUtf8(std::string& out, char32_t rune) {
  if (rune > kMaxRune || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kRuneError;
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | rune >> 6);
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | rune >> 12);
    out += static_cast<char>(0x80 | (rune >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | rune >> 18);
    out += static_cast<char>(0x80 | (rune >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (rune >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

bool isSpace(char32_t rune) {
  switch (rune) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const Rune r = decode(text);
    if (!isSpace(r.value)) break;
    text.remove_prefix(r.size);
  }
  while (!text.empty()) {
    const Rune r = decodeLast(text);
    if (!isSpace(r.value)) break;
    text.remove_suffix(r.size);
  }
  return text;
}

std::size_t runeCount(std::string_view text) {
  std::size_t count = 0;
  for (; !text.empty(); ++count) text.remove_prefix(decode(text).size);
  return count;
}

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const Rune r = decode(text);
    if (isInvalid(r)) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune r = decode(text);
    if (isInvalid(r)) {
      appendUtf8(out, kRuneError);
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

char32_t toLower(char32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z' ? rune + ('a' - 'A') : rune;
  const auto* it = std::lower_bound(std::begin(kLower), std::end(kLower), rune,
                                    [](const CaseRange& c, char32_t r) { return c.hi < r; });
  if (it == std::end(kLower) || rune < it->lo) return rune;
  if (it->alternate) return (rune - it->lo) % 2 == 0 ? rune + 1 : rune;
  return static_cast<char32_t>(static_cast<std::int64_t>(rune) + it->delta);
}

std::string toLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune r = decode(text);
    appendUtf8(out, toLower(r.value));
    text.remove_prefix(r.size);
  }
  return out;
}

std::string_view firstRunes(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) end += decode(text.substr(end)).size;
  return text.substr(0, end);
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const Rune ra = decode(a);
    const Rune rb = decode(b);
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
    if (ra.value != rb.value && foldKey(ra.value) != foldKey(rb.value)) return false;
  }
  return a.empty() && b.empty();
}

}  // namespace orvane::unicode
