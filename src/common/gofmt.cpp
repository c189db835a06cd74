#include "common/gofmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "common/unicode.h"

namespace orvane {
namespace {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char32_t kMaxRune = 0x10FFFF;
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Runes Go's unicode.IsPrint rejects: controls, spaces other than ' ', format
// characters, surrogates, private use, noncharacters and the unassigned
// planes. Unassigned runes inside assigned blocks count as printable here.
struct RuneRange {
  char32_t lo;
  char32_t hi;
};
constexpr RuneRange kNotPrintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF0, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0x40000, 0xDFFFF}, {0xE0000, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool isPrint(char32_t rune) {
  if (rune >= 0x20 && rune < 0x7F) return true;
  if ((rune & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  const auto* it = std::lower_bound(std::begin(kNotPrintable), std::end(kNotPrintable), rune,
                                    [](const RuneRange& r, char32_t c) { return r.hi < c; });
  return it == std::end(kNotPrintable) || rune < it->lo;
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(value >> shift) & 0xF];
}

// strconv's appendEscapedRune.
void appendEscapedRune(std::string& out, char32_t rune, char quoteChar) {
  if (rune == static_cast<char32_t>(quoteChar) || rune == '\\') {
    out += '\\';
    out += static_cast<char>(rune);
    return;
  }
  if (isPrint(rune)) {
    unicode::appendUtf8(out, rune);
    return;
  }
  switch (rune) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (rune < ' ' || rune == 0x7F) {
    out += "\\x";
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const unicode::Rune r = unicode::decode(text);
    if (r.value == kRuneError && r.size == 1) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[0]), 2);
    } else {
      appendEscapedRune(out, r.value, '"');
    }
    text.remove_prefix(r.size);
  }
  out += '"';
}

// Go's %v of a float64: the shortest text that reads back as the same value,
// in exponent form when the exponent is below -4 or at least 6 (the rule of
// strconv's shortest 'g'), with at least two exponent digits.
void appendShortestFloat(std::string& out, double v) {
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t e = text.find('e');
  std::string digits(text.substr(0, e));
  std::erase(digits, '.');
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  if (negative) out += '-';
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) out.append(".").append(digits, 1);
    fmt::format_to(std::back_inserter(out), "e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return;
  }
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out.append(digits).append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
  }
}

std::string_view typeName(const FormatArg& arg) {
  constexpr std::string_view names[] = {"<nil>", "bool", "int", "uint", "float64", "string", "string", "[]string",
                                        "*errors.errorString"};
  return names[arg.value.index()];
}

void appendVerb(std::string& out, char32_t verb) { unicode::appendUtf8(out, verb); }

// The flags, width and precision between '%' and the verb.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool sharp = false;
  bool zero = false;
  std::optional<std::size_t> width;
  std::optional<std::size_t> precision;
};

// The first `limit` runes of `text`.
std::string_view leadingRunes(std::string_view text, std::optional<std::size_t> limit) {
  if (!limit) return text;
  std::size_t at = 0;
  for (std::size_t n = 0; n < *limit && at < text.size(); ++n) at += unicode::decode(text.substr(at)).size;
  return text.substr(0, at);
}

std::size_t runeCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) at += unicode::decode(text.substr(at)).size;
  return n;
}

// Writes one value for one verb; false when the verb does not suit the type.
struct ValueWriter {
  std::string& out;
  char32_t verb;
  const Spec& spec = kNoSpec;

  static const Spec kNoSpec;

  void sign(bool negative) const {
    if (negative) out += '-';
    else if (spec.plus) out += '+';
    else if (spec.space) out += ' ';
  }

  bool operator()(std::monostate) const {
    if (verb != 'v') return false;
    out += "<nil>";
    return true;
  }
  bool operator()(bool v) const {
    if (verb != 'v' && verb != 't') return false;
    out += v ? "true" : "false";
    return true;
  }
  bool operator()(std::int64_t v) const {
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return integer(v < 0, magnitude, static_cast<std::uint64_t>(v));
  }
  bool operator()(std::uint64_t v) const { return integer(false, v, v); }
  bool operator()(double v) const {
    if (verb != 'v' && verb != 'g' && verb != 'f' && verb != 'e') return false;
    if (std::isnan(v)) {
      out += "NaN";
    } else if (std::isinf(v)) {
      out += v > 0 ? "+Inf" : "-Inf";
    } else if (verb == 'f' || verb == 'e') {
      sign(std::signbit(v));
      fmt::format_to(std::back_inserter(out), fmt::runtime(verb == 'f' ? "{:.{}f}" : "{:.{}e}"), std::fabs(v),
                     spec.precision.value_or(6));
    } else if (spec.precision) {
      sign(std::signbit(v));
      fmt::format_to(std::back_inserter(out), "{:.{}g}", std::fabs(v), std::max<std::size_t>(*spec.precision, 1));
    } else {
      if (!std::signbit(v)) sign(false);
      appendShortestFloat(out, v);
    }
    return true;
  }
  bool operator()(std::string_view v) const { return text(v); }
  bool operator()(const std::string& v) const { return text(v); }
  bool operator()(const std::vector<std::string>& list) const {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ' ';
      if (!text(list[i])) {
        out += "%!";
        appendVerb(out, verb);
        out.append("(string=").append(list[i]).append(")");
      }
    }
    out += ']';
    return true;
  }
  bool operator()(const Error& e) const { return text(e.message()); }

  bool text(std::string_view v) const {
    v = leadingRunes(v, spec.precision);
    switch (verb) {
      case 'v': case 's': out += v; return true;
      case 'q': appendQuoted(out, v); return true;
      case 'x': case 'X':
        for (const char c : v) {
          const char* digits = verb == 'x' ? kLowerHex : kUpperHex;
          out += digits[static_cast<unsigned char>(c) >> 4];
          out += digits[static_cast<unsigned char>(c) & 0xF];
        }
        return true;
      default: return false;
    }
  }

  // `raw` is the value as Go's uint64 conversion sees it (for %c and %q).
  bool integer(bool negative, std::uint64_t magnitude, std::uint64_t raw) const {
    switch (verb) {
      case 'v': case 'd': case 'o': case 'x': case 'X': {
        const char* form = verb == 'o' ? "{:o}" : verb == 'x' ? "{:x}" : verb == 'X' ? "{:X}" : "{}";
        std::string digits = fmt::format(fmt::runtime(form), magnitude);
        if (spec.precision) {
          if (*spec.precision == 0 && magnitude == 0) digits.clear();
          if (digits.size() < *spec.precision) digits.insert(0, *spec.precision - digits.size(), '0');
        }
        sign(negative);
        if (spec.sharp && verb == 'o' && !digits.starts_with('0')) out += '0';
        if (spec.sharp && verb == 'x') out += "0x";
        if (spec.sharp && verb == 'X') out += "0X";
        out += digits;
        return true;
      }
      case 'c':
        unicode::appendUtf8(out, raw > kMaxRune ? kRuneError : static_cast<char32_t>(raw));
        return true;
      case 'q': {
        if (raw > kMaxRune) return false;
        char32_t rune = static_cast<char32_t>(raw);
        if (rune >= 0xD800 && rune <= 0xDFFF) rune = kRuneError;
        out += '\'';
        appendEscapedRune(out, rune, '\'');
        out += '\'';
        return true;
      }
      default: return false;
    }
  }
};

const Spec ValueWriter::kNoSpec{};

// Pads what was written from `start` to the width: spaces on the left, on
// the right with '-', or zeros after a number's sign and base prefix.
void pad(std::string& out, std::size_t start, const Spec& spec, bool numeric) {
  if (!spec.width) return;
  const std::size_t length = runeCount(std::string_view(out).substr(start));
  if (length >= *spec.width) return;
  const std::size_t fill = *spec.width - length;
  if (spec.minus) {
    out.append(fill, ' ');
  } else if (spec.zero) {
    std::size_t at = start;
    if (numeric) {
      if (at < out.size() && (out[at] == '-' || out[at] == '+' || out[at] == ' ')) ++at;
      if (out.size() - at >= 2 && out[at] == '0' && (out[at + 1] == 'x' || out[at + 1] == 'X')) at += 2;
    }
    out.insert(at, fill, '0');
  } else {
    out.insert(start, fill, ' ');
  }
}

// Reads the flags, width and precision in front of a verb.
Spec readSpec(std::string_view& pattern) {
  Spec spec;
  for (; !pattern.empty(); pattern.remove_prefix(1)) {
    const char c = pattern.front();
    if (c == '-') spec.minus = true;
    else if (c == '+') spec.plus = true;
    else if (c == ' ') spec.space = true;
    else if (c == '#') spec.sharp = true;
    else if (c == '0') spec.zero = true;
    else break;
  }
  const auto number = [&pattern]() -> std::optional<std::size_t> {
    std::size_t value = 0;
    std::size_t digits = 0;
    while (digits < pattern.size() && pattern[digits] >= '0' && pattern[digits] <= '9' && value < 1'000'000) {
      value = value * 10 + static_cast<std::size_t>(pattern[digits] - '0');
      ++digits;
    }
    pattern.remove_prefix(digits);
    return digits == 0 ? std::nullopt : std::optional(value);
  };
  spec.width = number();
  if (pattern.starts_with('.')) {
    pattern.remove_prefix(1);
    spec.precision = number().value_or(0);
  }
  return spec;
}

struct Printer {
  std::string out;
  std::vector<const Error*> wrapped;

  void printArg(const FormatArg& arg, char32_t verb, Spec spec = {}) {
    if (verb == 'w') {
      if (const auto* e = std::get_if<Error>(&arg.value)) {
        wrapped.push_back(e);
        out += e->message();
        return;
      }
    }
    const bool numeric = std::holds_alternative<std::int64_t>(arg.value) ||
                         std::holds_alternative<std::uint64_t>(arg.value) || std::holds_alternative<double>(arg.value);
    // A precision on an integer asks for its digits, not for zero padding.
    if (numeric && spec.precision && !std::holds_alternative<double>(arg.value)) spec.zero = false;
    const std::size_t start = out.size();
    if (std::visit(ValueWriter{out, verb, spec}, arg.value)) {
      if (!std::holds_alternative<std::vector<std::string>>(arg.value)) pad(out, start, spec, numeric);
      return;
    }
    out.resize(start);
    out += "%!";
    appendVerb(out, verb);
    out += '(';
    out += typeName(arg);
    out += '=';
    std::visit(ValueWriter{out, 'v'}, arg.value);
    out += ')';
  }

  // Go's doPrintf with flags, width and precision given in the template.
  void run(std::string_view pattern, std::span<const FormatArg> args) {
    std::size_t next = 0;
    while (!pattern.empty()) {
      const std::size_t percent = pattern.find('%');
      out += pattern.substr(0, percent);
      if (percent == std::string_view::npos) break;
      pattern.remove_prefix(percent + 1);
      if (pattern.empty()) {
        out += "%!(NOVERB)";
        break;
      }
      const Spec spec = readSpec(pattern);
      if (pattern.empty()) {
        out += "%!(NOVERB)";
        break;
      }
      const unicode::Rune verb = unicode::decode(pattern);
      pattern.remove_prefix(verb.size);
      if (verb.value == '%') {
        out += '%';
      } else if (next >= args.size()) {
        out += "%!";
        appendVerb(out, verb.value);
        out += "(MISSING)";
      } else {
        printArg(args[next++], verb.value, spec);
      }
    }
    if (next >= args.size()) return;
    out += "%!(EXTRA ";
    for (std::size_t i = next; i < args.size(); ++i) {
      if (i > next) out += ", ";
      out += typeName(args[i]);
      out += '=';
      std::visit(ValueWriter{out, 'v'}, args[i].value);
    }
    out += ')';
  }
};

}  // namespace

std::string formatArgs(std::string_view pattern, std::span<const FormatArg> args) {
  Printer p;
  p.run(pattern, args);
  return std::move(p.out);
}

Error errorfArgs(std::string_view pattern, std::span<const FormatArg> args) {
  Printer p;
  p.run(pattern, args);
  if (p.wrapped.empty()) return Error(std::move(p.out));
  if (p.wrapped.size() == 1) return Error(std::move(p.out), *p.wrapped.front());
  std::vector<Error> causes;
  causes.reserve(p.wrapped.size());
  for (const Error* e : p.wrapped) causes.push_back(*e);
  return Error(std::move(p.out), std::move(causes));
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

}  // namespace orvane
