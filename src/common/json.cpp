#include "common/json.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "common/unicode.h"
#include "platform/standard_streams.h"

namespace orvane::json {

// ---------------------------------------------------------------------------
// Output

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Go's appendString with HTML escaping on.
void writeString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t start = 0;
  const auto flush = [&](std::size_t i) { out.append(s.substr(start, i - start)); };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"':
        case '\\':
          out += '\\';
          out += static_cast<char>(b);
          break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    const unicode::Rune rune = unicode::decode(s.substr(i));
    if (rune.value == 0xFFFD && rune.size == 1) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (rune.value == 0x2028 || rune.value == 0x2029) {
      flush(i);
      out += "\\u202";
      out += kHex[rune.value & 0xF];
      i += rune.size;
      start = i;
      continue;
    }
    i += rune.size;
  }
  flush(s.size());
  out += '"';
}

// Go's compact with HTML escaping on, over text known to be valid JSON.
void writeRaw(std::string& out, std::string_view text, bool escape = true) {
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!inString) {
      if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
      inString = b == '"';
      out += static_cast<char>(b);
      continue;
    }
    if (b == '\\') {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    if (b == '"') inString = false;
    if (escape && (b == '<' || b == '>' || b == '&')) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      continue;
    }
    // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
    if (escape && b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(text[i + 2]) & 0xF];
      i += 2;
      continue;
    }
    out += static_cast<char>(b);
  }
}

// The subtype that marks a binary node as raw JSON text.
constexpr std::uint8_t kRawSubtype = 0x4A;

// Go's floatEncoder: shortest round-trip digits, exponent form only for very
// small or very large magnitudes, and "e-07" shortened to "e-7". The plain
// form is laid out from the shortest digits too (2^64 is written
// 18446744073709552000, as Go does), which to_chars' fixed format would not.
void writeFloat(std::string& out, double f) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
  const double magnitude = std::fabs(f);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    const std::size_t n = text.size();
    if (text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
    } else {
      out.append(text);
    }
    return;
  }
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits(mantissa.substr(0, 1));
  if (mantissa.size() > 2) digits.append(mantissa.substr(2));  // past the point
  int exponent = 0;
  std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
  if (text[e + 1] == '-') exponent = -exponent;
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  const auto whole = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
    return;
  }
  out.append(digits, 0, whole);
  out += '.';
  out.append(digits, whole);
}

template <typename T>
void writeInteger(std::string& out, T v) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, result.ptr);
}

struct Writer {
  bool sorted = false;
  std::optional<std::string_view> indent;  // nullopt: compact
  std::string out;
  std::optional<Error> unsupported;

  void newline(int depth) {
    if (!indent) return;
    out += '\n';
    for (int i = 0; i < depth; ++i) out += *indent;
  }

  void member(const std::string& key, const Value& value, int depth, bool first) {
    if (!first) out += ',';
    newline(depth + 1);
    writeString(out, key);
    out += indent ? ": " : ":";
    write(value, depth + 1);
  }

  void write(const Value& v, int depth) {
    switch (v.type()) {
      case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case Value::value_t::number_integer:
        writeInteger(out, v.get<std::int64_t>());
        return;
      case Value::value_t::number_unsigned:
        writeInteger(out, v.get<std::uint64_t>());
        return;
      case Value::value_t::number_float: {
        const double f = v.get<double>();
        if (std::isfinite(f)) return writeFloat(out, f);
        if (!unsupported) {
          unsupported = Error(std::string("json: unsupported value: ") +
                              (std::isnan(f) ? "NaN" : f > 0 ? "+Inf" : "-Inf"));
        }
        out += "null";
        return;
      }
      case Value::value_t::string:
        writeString(out, v.get_ref<const std::string&>());
        return;
      case Value::value_t::array: {
        if (v.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        bool first = true;
        for (const Value& element : v) {
          if (!first) out += ',';
          first = false;
          newline(depth + 1);
          write(element, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
      }
      case Value::value_t::object: {
        if (v.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        if (sorted) {
          std::vector<const Value::object_t::value_type*> items;
          items.reserve(v.size());
          for (const auto& item : v.get_ref<const Value::object_t&>()) items.push_back(&item);
          std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
          for (std::size_t i = 0; i < items.size(); ++i) member(items[i]->first, items[i]->second, depth, i == 0);
        } else {
          bool first = true;
          for (const auto& item : v.get_ref<const Value::object_t&>()) {
            member(item.first, item.second, depth, first);
            first = false;
          }
        }
        newline(depth);
        out += '}';
        return;
      }
      case Value::value_t::binary:
        if (const auto raw = rawValueOf(v)) {
          writeRaw(out, raw->text);
          return;
        }
        out += "null";
        return;
      default:
        // null, and kinds this layer never produces (discarded).
        out += "null";
        return;
    }
  }
};

}  // namespace

Result<Value> RawValue::parsed() const { return parse(text); }

Value rawNode(const RawValue& raw) {
  return Value::binary(Value::binary_t::container_type(raw.text.begin(), raw.text.end()), kRawSubtype);
}

std::optional<RawValue> rawValueOf(const Value& node) {
  if (!node.is_binary()) return std::nullopt;
  const auto& bytes = node.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawSubtype) return std::nullopt;
  return RawValue{std::string(bytes.begin(), bytes.end())};
}

std::string compact(std::string_view text) {
  std::string out;
  writeRaw(out, text, false);
  return out;
}

std::string marshal(const Value& value) {
  Writer w;
  w.write(value, 0);
  return std::move(w.out);
}

Result<std::string> marshalChecked(const Value& value) {
  Writer w;
  w.write(value, 0);
  if (w.unsupported) return fail(*w.unsupported);
  return std::move(w.out);
}

std::string marshalIndent(const Value& value, std::string_view indent) {
  Writer w;
  w.indent = indent;
  w.write(value, 0);
  return std::move(w.out);
}

std::string marshalSorted(const Value& value) {
  Writer w;
  w.sorted = true;
  w.write(value, 0);
  return std::move(w.out);
}

std::string marshalIndentSorted(const Value& value, std::string_view indent) {
  Writer w;
  w.indent = indent;
  w.sorted = true;
  w.write(value, 0);
  return std::move(w.out);
}

// ---------------------------------------------------------------------------
// Syntax: a port of Go's encoding/json scanner, byte by byte, so that framing
// and error texts match Go's decoder exactly.

namespace {

enum class Op { Continue, EndContainer, End, Error };

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Go's quoteChar: the byte read as a rune and quoted as strconv.Quote would,
// between single quotes.
std::string quoteChar(unsigned char c) {
  if (c == '\'') return R"('\'')";
  if (c == '"') return R"('"')";
  std::string out = "'";
  static constexpr std::string_view kShort = "\a\b\f\n\r\t\v";
  if (c == '\\') {
    out += R"(\\)";
  } else if (const auto pos = kShort.find(static_cast<char>(c)); c != 0 && pos != std::string_view::npos) {
    out += '\\';
    out += "abfnrtv"[pos];
  } else if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else if ((c >= 0x80 && c <= 0xA0) || c == 0xAD) {  // not printable in Latin-1
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    unicode::appendUtf8(out, c);
  }
  out += '\'';
  return out;
}

class Scanner {
 public:
  Op step(unsigned char c) {
    switch (state_) {
      case State::BeginValueOrEmpty:
        if (isSpace(c)) return Op::Continue;
        if (c == ']') return endValue(c);
        return beginValue(c);
      case State::BeginValue:
        return beginValue(c);
      case State::BeginStringOrEmpty:
        if (isSpace(c)) return Op::Continue;
        if (c == '}') {
          stack_.back() = Parse::ObjectValue;
          return endValue(c);
        }
        return beginString(c);
      case State::BeginString:
        return beginString(c);
      case State::EndValue:
        return endValue(c);
      case State::EndTop:
        return endTop(c);
      case State::InString:
        if (c == '"') {
          state_ = State::EndValue;
        } else if (c == '\\') {
          state_ = State::InStringEsc;
        } else if (c < 0x20) {
          return error(c, "in string literal");
        }
        return Op::Continue;
      case State::InStringEsc:
        if (c == 'u') {
          state_ = State::InStringEscU;
          hexDigits_ = 0;
          return Op::Continue;
        }
        if (std::string_view("bfnrt\\/\"").find(static_cast<char>(c)) == std::string_view::npos) {
          return error(c, "in string escape code");
        }
        state_ = State::InString;
        return Op::Continue;
      case State::InStringEscU:
        if (!isHex(c)) return error(c, "in \\u hexadecimal character escape");
        if (++hexDigits_ == 4) state_ = State::InString;
        return Op::Continue;
      case State::Neg:
        if (c == '0') {
          state_ = State::Zero;
          return Op::Continue;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::One;
          return Op::Continue;
        }
        return error(c, "in numeric literal");
      case State::One:
        if (isDigit(c)) return Op::Continue;
        [[fallthrough]];
      case State::Zero:
        if (c == '.') {
          state_ = State::Dot;
          return Op::Continue;
        }
        if (c == 'e' || c == 'E') {
          state_ = State::E;
          return Op::Continue;
        }
        return endValue(c);
      case State::Dot:
        if (!isDigit(c)) return error(c, "after decimal point in numeric literal");
        state_ = State::Dot0;
        return Op::Continue;
      case State::Dot0:
        if (isDigit(c)) return Op::Continue;
        if (c == 'e' || c == 'E') {
          state_ = State::E;
          return Op::Continue;
        }
        return endValue(c);
      case State::E:
        if (c == '+' || c == '-') {
          state_ = State::ESign;
          return Op::Continue;
        }
        [[fallthrough]];
      case State::ESign:
        if (!isDigit(c)) return error(c, "in exponent of numeric literal");
        state_ = State::E0;
        return Op::Continue;
      case State::E0:
        if (isDigit(c)) return Op::Continue;
        return endValue(c);
      case State::Literal:
        if (c != static_cast<unsigned char>(literal_[literalAt_])) {
          return error(c, std::string("in literal ") + literal_ + " (expecting " +
                              quoteChar(static_cast<unsigned char>(literal_[literalAt_])) + ")");
        }
        if (literal_[++literalAt_] == '\0') state_ = State::EndValue;
        return Op::Continue;
      case State::Failed:
        return Op::Error;
    }
    return Op::Error;
  }

  // Go's scanner.eof for a text that ends here.
  bool eof() {
    if (error_) return false;
    if (endTop_) return true;
    step(' ');
    if (endTop_) return true;
    if (!error_) error_ = Error("unexpected end of JSON input");
    return false;
  }

  bool atTop() const { return stack_.empty(); }
  const Error& error() const { return *error_; }

 private:
  enum class State : std::uint8_t {
    BeginValueOrEmpty, BeginValue, BeginStringOrEmpty, BeginString, EndValue, EndTop, InString, InStringEsc,
    InStringEscU, Neg, One, Zero, Dot, Dot0, E, ESign, E0, Literal, Failed,
  };
  enum class Parse : std::uint8_t { ObjectKey, ObjectValue, ArrayValue };
  static constexpr std::size_t kMaxDepth = 10000;  // Go's maxNestingDepth

  Op beginValue(unsigned char c) {
    if (isSpace(c)) return Op::Continue;
    switch (c) {
      case '{':
        state_ = State::BeginStringOrEmpty;
        return push(c, Parse::ObjectKey);
      case '[':
        state_ = State::BeginValueOrEmpty;
        return push(c, Parse::ArrayValue);
      case '"':
        state_ = State::InString;
        return Op::Continue;
      case '-':
        state_ = State::Neg;
        return Op::Continue;
      case '0':
        state_ = State::Zero;
        return Op::Continue;
      case 't':
        return beginLiteral("true");
      case 'f':
        return beginLiteral("false");
      case 'n':
        return beginLiteral("null");
    }
    if (c >= '1' && c <= '9') {
      state_ = State::One;
      return Op::Continue;
    }
    return error(c, "looking for beginning of value");
  }

  Op beginLiteral(const char* literal) {
    state_ = State::Literal;
    literal_ = literal;
    literalAt_ = 1;
    return Op::Continue;
  }

  Op beginString(unsigned char c) {
    if (isSpace(c)) return Op::Continue;
    if (c != '"') return error(c, "looking for beginning of object key string");
    state_ = State::InString;
    return Op::Continue;
  }

  Op push(unsigned char c, Parse parse) {
    stack_.push_back(parse);
    if (stack_.size() > kMaxDepth) return error(c, "exceeded max depth");
    return Op::Continue;
  }

  void pop() {
    stack_.pop_back();
    if (stack_.empty()) {
      state_ = State::EndTop;
      endTop_ = true;
    } else {
      state_ = State::EndValue;
    }
  }

  Op endValue(unsigned char c) {
    if (stack_.empty()) {
      state_ = State::EndTop;
      endTop_ = true;
      return endTop(c);
    }
    if (isSpace(c)) {
      state_ = State::EndValue;
      return Op::Continue;
    }
    switch (stack_.back()) {
      case Parse::ObjectKey:
        if (c != ':') return error(c, "after object key");
        stack_.back() = Parse::ObjectValue;
        state_ = State::BeginValue;
        return Op::Continue;
      case Parse::ObjectValue:
        if (c == ',') {
          stack_.back() = Parse::ObjectKey;
          state_ = State::BeginString;
          return Op::Continue;
        }
        if (c != '}') return error(c, "after object key:value pair");
        pop();
        return Op::EndContainer;
      case Parse::ArrayValue:
        if (c == ',') {
          state_ = State::BeginValue;
          return Op::Continue;
        }
        if (c != ']') return error(c, "after array element");
        pop();
        return Op::EndContainer;
    }
    return error(c, "");
  }

  // A byte after the top-level value ends it; one that is not white space is
  // also an error for a complete text (reported by the next step or eof).
  Op endTop(unsigned char c) {
    if (!isSpace(c)) error(c, "after top-level value");
    return Op::End;
  }

  Op error(unsigned char c, const std::string& context) {
    state_ = State::Failed;
    error_ = Error("invalid character " + quoteChar(c) + " " + context);
    return Op::Error;
  }

  State state_ = State::BeginValue;
  std::vector<Parse> stack_;
  bool endTop_ = false;
  int hexDigits_ = 0;
  const char* literal_ = "";
  std::size_t literalAt_ = 0;
  std::optional<Error> error_;
};

}  // namespace

struct FirstValueScanner::State {
  Scanner scanner;
  std::size_t offset = 0;
  bool nonSpace = false;
  std::optional<std::size_t> end;
  std::optional<Error> error;
};

FirstValueScanner::FirstValueScanner() : state_(std::make_unique<State>()) {}
FirstValueScanner::~FirstValueScanner() = default;
FirstValueScanner::FirstValueScanner(FirstValueScanner&&) noexcept = default;
FirstValueScanner& FirstValueScanner::operator=(FirstValueScanner&&) noexcept = default;

// Go's Decoder.readValue: the value ends at the byte that the scanner reports
// as past it, or right after the bracket that closes it.
Result<std::optional<std::size_t>> FirstValueScanner::feed(std::string_view bytes) {
  State& s = *state_;
  for (std::size_t i = 0; i < bytes.size() && !s.end && !s.error; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    s.nonSpace = s.nonSpace || !isSpace(c);
    switch (s.scanner.step(c)) {
      case Op::End:
        s.end = s.offset;
        break;
      case Op::EndContainer:
        if (s.scanner.atTop()) s.end = s.offset + 1;
        break;
      case Op::Error:
        s.error = s.scanner.error();
        break;
      case Op::Continue:
        break;
    }
    ++s.offset;
  }
  if (s.error) return fail(*s.error);
  return s.end;
}

Result<std::size_t> FirstValueScanner::finish() {
  State& s = *state_;
  if (s.error) return fail(*s.error);
  if (s.end) return *s.end;
  if (s.scanner.step(' ') == Op::End) {
    s.end = s.offset;
    return *s.end;
  }
  return fail(s.nonSpace ? errUnexpectedEOF() : errEOF());
}

Result<std::optional<std::size_t>> firstValueEnd(std::string_view buffered) {
  return FirstValueScanner().feed(buffered);
}

// ---------------------------------------------------------------------------
// Building values from text the scanner has accepted.

namespace {

unsigned hex4(std::string_view s, std::size_t at) {
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// Go's unquote: escapes decoded, lone surrogates and invalid bytes replaced
// by U+FFFD.
std::string readString(std::string_view s, std::size_t& i) {
  std::string out;
  ++i;  // opening quote
  for (;;) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      ++i;
      return out;
    }
    if (c != '\\') {
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      const unicode::Rune rune = unicode::decode(s.substr(i));
      if (rune.value == 0xFFFD && rune.size == 1) {
        unicode::appendUtf8(out, 0xFFFD);
      } else {
        out.append(s.substr(i, rune.size));
      }
      i += rune.size;
      continue;
    }
    const char escape = s[i + 1];
    i += 2;
    switch (escape) {
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: out += escape; continue;
    }
    char32_t rune = hex4(s, i);
    i += 4;
    if (rune >= 0xD800 && rune < 0xE000) {
      if (rune < 0xDC00 && s.substr(i, 2) == "\\u") {
        // The scanner has checked every escape, so four hex digits follow.
        const char32_t low = hex4(s, i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          unicode::appendUtf8(out, 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00));
          i += 6;
          continue;
        }
      }
      rune = 0xFFFD;
    }
    unicode::appendUtf8(out, rune);
  }
}

// Whether an out-of-range literal is too large (rather than too small): the
// power of ten of its leading significant digit is positive.
bool overflows(std::string_view literal) {
  std::size_t i = literal[0] == '-' ? 1 : 0;
  long long power = 0;
  bool significant = false;
  for (; i < literal.size() && isDigit(literal[i]); ++i) {
    significant = significant || literal[i] != '0';
    if (significant) ++power;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; i < literal.size() && isDigit(literal[i]); ++i) {
      if (significant) continue;
      if (literal[i] != '0') {
        significant = true;
      } else {
        --power;
      }
    }
  }
  if (i < literal.size()) {  // exponent
    ++i;
    const bool negative = literal[i] == '-';
    if (literal[i] == '+' || literal[i] == '-') ++i;
    long long exponent = 0;
    for (; i < literal.size(); ++i) exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
    power += negative ? -exponent : exponent;
  }
  return power > 0;
}

Result<Value> readNumber(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && (isDigit(s[i]) || std::string_view("-+.eE").find(s[i]) != std::string_view::npos)) ++i;
  const std::string_view literal = s.substr(start, i - start);
  const char* first = literal.data();
  const char* last = first + literal.size();
  if (literal.find_first_of(".eE") == std::string_view::npos) {
    if (literal[0] == '-') {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return Value(v);
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return Value(v);
    }
  }
  double d = 0;
  if (std::from_chars(first, last, d).ec == std::errc::result_out_of_range) {
    if (overflows(literal)) {
      return fail("json: cannot unmarshal number " + std::string(literal) + " into Go value of type float64");
    }
    d = literal[0] == '-' ? -0.0 : 0.0;
  }
  return Value(d);
}

// Keeps the last of duplicate keys, where the last one stood.
void dropEarlierDuplicates(Value::object_t& object) {
  if (object.size() < 2) return;
  std::vector<bool> keep(object.size());
  bool duplicates = false;
  {
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = object.size(); i-- > 0;) {
      keep[i] = seen.insert((object.begin() + static_cast<std::ptrdiff_t>(i))->first).second;
      duplicates = duplicates || !keep[i];
    }
  }
  if (!duplicates) return;
  Value::object_t kept;
  for (std::size_t i = 0; i < object.size(); ++i) {
    auto& item = *(object.begin() + static_cast<std::ptrdiff_t>(i));
    if (keep[i]) kept.Container::emplace_back(item.first, std::move(item.second));
  }
  object = std::move(kept);
}

void skipSpace(std::string_view s, std::size_t& i) {
  while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
}

// Builds the first value of `s`, which the scanner has accepted. Iterative,
// since the nesting may be as deep as the scanner allows.
Result<Value> build(std::string_view s) {
  Value root;
  std::vector<Value*> open;   // containers not yet closed
  std::vector<std::string> keys;  // key of the member being read, per level
  std::size_t i = 0;
  for (;;) {
    skipSpace(s, i);
    Value next;
    bool container = false;
    switch (s[i]) {
      case '{':
        next = Value::object();
        container = true;
        ++i;
        break;
      case '[':
        next = Value::array();
        container = true;
        ++i;
        break;
      case '"':
        next = readString(s, i);
        break;
      case 't':
        next = true;
        i += 4;
        break;
      case 'f':
        next = false;
        i += 5;
        break;
      case 'n':
        i += 4;
        break;
      default: {
        auto number = readNumber(s, i);
        if (!number) return fail(number.error());
        next = std::move(*number);
      }
    }
    Value* placed = &root;
    if (!open.empty()) {
      Value& parent = *open.back();
      if (parent.is_array()) {
        parent.get_ref<Value::array_t&>().push_back(std::move(next));
        placed = &parent.back();
      } else {
        auto& members = parent.get_ref<Value::object_t&>();
        members.Container::emplace_back(std::move(keys.back()), std::move(next));
        placed = &members.back().second;
      }
    } else {
      root = std::move(next);
    }
    if (container) {
      open.push_back(placed);
      keys.emplace_back();
    }
    // Close what ends here, then position at the next member or element.
    for (;;) {
      if (open.empty()) return root;
      skipSpace(s, i);
      Value& current = *open.back();
      if (s[i] == '}' || s[i] == ']') {
        ++i;
        if (current.is_object()) dropEarlierDuplicates(current.get_ref<Value::object_t&>());
        open.pop_back();
        keys.pop_back();
        continue;
      }
      if (s[i] == ',') {
        ++i;
        skipSpace(s, i);
      }
      if (current.is_object()) {
        keys.back() = readString(s, i);
        skipSpace(s, i);
        ++i;  // ':'
      }
      break;
    }
  }
}

}  // namespace

Result<Value> parse(std::string_view text) {
  Scanner scanner;
  for (const char c : text) {
    if (scanner.step(static_cast<unsigned char>(c)) == Op::Error) return fail(scanner.error());
  }
  if (!scanner.eof()) return fail(scanner.error());
  return build(text);
}

Result<Value> parseFirst(std::string_view text) {
  FirstValueScanner scanner;
  auto end = scanner.feed(text);
  if (!end) return fail(end.error());
  if (*end) return build(text.substr(0, **end));
  auto length = scanner.finish();
  if (!length) return fail(length.error());
  return build(text.substr(0, *length));
}

namespace {

// The text of the first value read from `fd` (leading white space included).
Result<std::string> readFirstText(int fd, std::size_t limit) {
  std::string buffer;
  FirstValueScanner scanner;
  char chunk[16384];
  while (buffer.size() < limit) {
    const std::ptrdiff_t n = platform::readOnce(fd, std::span(chunk, std::min(sizeof chunk, limit - buffer.size())));
    if (n < 0) {
      const int err = static_cast<int>(-n);
      return fail(Error::fromErrno(std::string("read: ") + std::strerror(err), err));
    }
    if (n == 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    auto end = scanner.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
    if (!end) return fail(end.error());
    if (*end) {
      buffer.resize(**end);
      return buffer;
    }
  }
  auto length = scanner.finish();
  if (!length) return fail(length.error());
  buffer.resize(*length);
  return buffer;
}

}  // namespace

Result<Value> readFirst(int fd, std::size_t limit) {
  auto text = readFirstText(fd, limit);
  if (!text) return fail(text.error());
  return build(*text);
}

Result<RawValue> readFirstRaw(int fd, std::size_t limit) {
  auto text = readFirstText(fd, limit);
  if (!text) return fail(text.error());
  std::size_t start = 0;
  skipSpace(*text, start);
  std::size_t end = text->size();
  while (end > start && isSpace(static_cast<unsigned char>((*text)[end - 1]))) --end;
  return RawValue{text->substr(start, end - start)};
}

// ---------------------------------------------------------------------------
// Members

const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Value* found = nullptr;
  for (const auto& item : object.get_ref<const Value::object_t&>()) {
    if (item.first == key || unicode::equalFold(item.first, key)) found = &item.second;
  }
  return found;
}

namespace {

// Moves `i` past the value that starts there, in text known to be valid.
void skipValue(std::string_view s, std::size_t& i) {
  int depth = 0;
  do {
    skipSpace(s, i);
    const char c = s[i];
    if (c == '"') {
      for (++i; s[i] != '"'; ++i) {
        if (s[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']') {
      --depth;
      ++i;
    } else if (c == ',' || c == ':') {
      ++i;
    } else {
      while (i < s.size() && !isSpace(static_cast<unsigned char>(s[i])) &&
             std::string_view(",:]}").find(s[i]) == std::string_view::npos) {
        ++i;
      }
    }
  } while (depth > 0);
}

}  // namespace

std::optional<std::string_view> rawMember(std::string_view source, std::string_view key, bool foldCase) {
  std::size_t i = 0;
  skipSpace(source, i);
  if (i >= source.size() || source[i] != '{') return std::nullopt;
  ++i;
  std::optional<std::string_view> found;
  for (;;) {
    skipSpace(source, i);
    if (source[i] == '}') return found;
    if (source[i] == ',') {
      ++i;
      skipSpace(source, i);
    }
    const std::string name = readString(source, i);
    skipSpace(source, i);
    ++i;  // ':'
    skipSpace(source, i);
    const std::size_t start = i;
    skipValue(source, i);
    if (name == key || (foldCase && unicode::equalFold(name, key))) found = source.substr(start, i - start);
  }
}

std::string_view kindName(const Value& value) {
  if (value.is_string()) return "string";
  if (value.is_number()) return "number";
  if (value.is_boolean()) return "bool";
  if (value.is_array()) return "array";
  if (value.is_object()) return "object";
  return "null";
}

Error typeError(const Value& value, std::string_view goType) {
  return Error("json: cannot unmarshal " + std::string(kindName(value)) + " into Go value of type " +
               std::string(goType));
}

namespace {

Error numberError(const Value& number, std::string_view goType) {
  return Error("json: cannot unmarshal number " + marshal(number) + " into Go value of type " + std::string(goType));
}

std::string_view signedTypeName(std::int64_t min, std::int64_t max) {
  if (min >= std::numeric_limits<std::int8_t>::min() && max <= std::numeric_limits<std::int8_t>::max()) return "int8";
  if (min >= std::numeric_limits<std::int16_t>::min() && max <= std::numeric_limits<std::int16_t>::max()) {
    return "int16";
  }
  if (min >= std::numeric_limits<std::int32_t>::min() && max <= std::numeric_limits<std::int32_t>::max()) {
    return "int32";
  }
  return "int64";
}

std::string_view unsignedTypeName(std::uint64_t max) {
  if (max <= std::numeric_limits<std::uint8_t>::max()) return "uint8";
  if (max <= std::numeric_limits<std::uint16_t>::max()) return "uint16";
  if (max <= std::numeric_limits<std::uint32_t>::max()) return "uint32";
  return "uint64";
}

}  // namespace

Result<std::optional<std::string>> stringMember(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return fail(typeError(*v, "string"));
  return v->get<std::string>();
}

Result<std::optional<bool>> boolMember(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) return fail(typeError(*v, "bool"));
  return v->get<bool>();
}

Result<std::int64_t> intValue(const Value& v, std::int64_t min, std::int64_t max, std::string_view goType) {
  const std::string_view type = goType.empty() ? signedTypeName(min, max) : goType;
  if (!v.is_number()) return fail(typeError(v, type));
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (max < 0 || n > static_cast<std::uint64_t>(max)) return fail(numberError(v, type));
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < min || n > max) return fail(numberError(v, type));
    return n;
  }
  // Go reads integers from integer literals only: 1.0 and 1e2 are refused.
  return fail(numberError(v, type));
}

Result<std::uint64_t> uintValue(const Value& v, std::uint64_t max, std::string_view goType) {
  const std::string_view type = goType.empty() ? unsignedTypeName(max) : goType;
  if (!v.is_number()) return fail(typeError(v, type));
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return fail(numberError(v, type));
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(numberError(v, type));
    return static_cast<std::uint64_t>(n);
  }
  return fail(numberError(v, type));
}

Result<std::optional<std::int64_t>> intMember(const Value& object, std::string_view key, std::int64_t min,
                                              std::int64_t max, std::string_view goType) {
  const Value* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return intValue(*v, min, max, goType);
}

Result<std::optional<std::uint64_t>> uintMember(const Value& object, std::string_view key, std::uint64_t max,
                                                std::string_view goType) {
  const Value* v = member(object, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return uintValue(*v, max, goType);
}

}  // namespace orvane::json
