#include "desktop/records/strict_reader.h"

#include <algorithm>
#include <cmath>

#include "desktop/records/json_string_bytes.h"

namespace orvane::desktop {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string jsonQuoted(const std::string& text) {
  return json::Value(text).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

StrictReader::StrictReader(std::string_view text, ReaderOptions options) : text_(text), options_(options) {}

Error StrictReader::error(std::string_view message) const {
  std::string text(message);
  if (options_.positions) {
    const std::string_view before = text_.substr(0, std::min(pos_, text_.size()));
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column = lineStart == std::string_view::npos ? before.size() : before.size() - lineStart - 1;
    text += " at line " + std::to_string(line) + " column " + std::to_string(column);
  }
  return Error(std::move(text));
}

Error StrictReader::errorAtNext(std::string_view message) {
  if (!atEnd()) ++pos_;
  return error(message);
}

Error StrictReader::endOfInput(std::string_view what) const { return error("EOF while parsing " + std::string(what)); }

void StrictReader::skipSpace() {
  while (!atEnd()) {
    const char c = current();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

JsonKind StrictReader::peek() {
  skipSpace();
  if (atEnd()) return JsonKind::end;
  switch (current()) {
    case 'n':
      return JsonKind::null;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case '"':
      return JsonKind::string;
    case '[':
      return JsonKind::array;
    case '{':
      return JsonKind::object;
    default:
      return current() == '-' || isDigit(current()) ? JsonKind::number : JsonKind::invalid;
  }
}

Status StrictReader::expectLiteral(std::string_view literal) {
  for (const char c : literal) {
    if (atEnd()) return fail(endOfInput("a value"));
    if (current() != c) return fail(errorAtNext("invalid literal"));
    ++pos_;
  }
  return {};
}

Status StrictReader::readNull() {
  skipSpace();
  return expectLiteral("null");
}

Result<bool> StrictReader::readBool() {
  skipSpace();
  const bool value = !atEnd() && current() == 't';
  if (auto read = expectLiteral(value ? "true" : "false"); !read) return fail(read.error());
  return value;
}

Status StrictReader::scanNumber(JsonNumber& number) {
  const std::size_t start = pos_;
  number = JsonNumber{};
  number.integer = true;
  number.fits = true;
  if (!atEnd() && current() == '-') {
    number.negative = true;
    ++pos_;
  }
  if (atEnd()) return fail(endOfInput("a value"));
  if (current() == '0') {
    ++pos_;
    if (!atEnd() && isDigit(current())) return fail(errorAtNext("invalid number"));
  } else if (isDigit(current())) {
    while (!atEnd() && isDigit(current())) {
      const std::uint64_t digit = static_cast<std::uint64_t>(current() - '0');
      if (number.magnitude > (UINT64_MAX - digit) / 10) number.fits = false;
      if (number.fits) number.magnitude = number.magnitude * 10 + digit;
      ++pos_;
    }
  } else {
    return fail(errorAtNext("invalid number"));
  }
  if (!atEnd() && current() == '.') {
    number.integer = false;
    ++pos_;
    if (atEnd()) return fail(endOfInput("a value"));
    if (!isDigit(current())) return fail(errorAtNext("invalid number"));
    while (!atEnd() && isDigit(current())) ++pos_;
  }
  if (!atEnd() && (current() == 'e' || current() == 'E')) {
    number.integer = false;
    ++pos_;
    if (!atEnd() && (current() == '+' || current() == '-')) ++pos_;
    if (atEnd()) return fail(endOfInput("a value"));
    if (!isDigit(current())) return fail(errorAtNext("invalid number"));
    while (!atEnd() && isDigit(current())) ++pos_;
  }
  if (!number.integer) number.fits = false;
  number.text = text_.substr(start, pos_ - start);
  return {};
}

Result<JsonNumber> StrictReader::readNumber() {
  skipSpace();
  JsonNumber number;
  if (auto scanned = scanNumber(number); !scanned) return fail(scanned.error());
  return number;
}

Status StrictReader::scanString(std::string* out) {
  ++pos_;  // the opening quotation mark
  while (true) {
    if (atEnd()) return fail(endOfInput("a string"));
    const auto c = static_cast<unsigned char>(current());
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return fail(errorAtNext("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c >= 0x80) {
      const std::size_t length = utf8Sequence(text_.substr(pos_));
      if (length == 0) return fail(errorAtNext("invalid unicode code point"));
      if (out != nullptr) out->append(text_.substr(pos_, length));
      pos_ += length;
      continue;
    }
    if (c != '\\') {
      // A run of plain ASCII is appended at once.
      const std::size_t start = pos_;
      while (!atEnd() && plainAscii(static_cast<unsigned char>(current()))) ++pos_;
      if (out != nullptr) out->append(text_.substr(start, pos_ - start));
      continue;
    }
    ++pos_;
    if (atEnd()) return fail(endOfInput("a string"));
    const char escape = current();
    ++pos_;
    char plain = 0;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        plain = escape;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return fail(error("invalid escape"));
    }
    if (escape != 'u') {
      if (out != nullptr) *out += plain;
      continue;
    }
    const auto hex4 = [&]() -> Result<std::uint32_t> {
      std::uint32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        if (atEnd()) return fail(endOfInput("a string"));
        const int digit = hexDigit(current());
        ++pos_;
        if (digit < 0) return fail(error("invalid escape"));
        value = value * 16 + static_cast<std::uint32_t>(digit);
      }
      return value;
    };
    auto unit = hex4();
    if (!unit) return fail(unit.error());
    std::uint32_t cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error("lone surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail(error("lone surrogate in hex escape"));
      pos_ += 2;
      auto low = hex4();
      if (!low) return fail(low.error());
      if (*low < 0xDC00 || *low > 0xDFFF) return fail(error("lone surrogate in hex escape"));
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (out != nullptr) appendUtf8(*out, cp);
  }
}

Result<std::string> StrictReader::readString() {
  skipSpace();
  if (atEnd()) return fail(endOfInput("a value"));
  if (current() != '"') return fail(invalidType("a string"));
  std::string text;
  if (auto scanned = scanString(&text); !scanned) return fail(scanned.error());
  return text;
}

Status StrictReader::open(char bracket) {
  skipSpace();
  if (atEnd()) return fail(endOfInput("a value"));
  if (current() != bracket) return fail(invalidType(bracket == '{' ? "a map" : "a sequence"));
  ++pos_;
  if (first_.size() + 1 >= kMaxDepth) return fail(error("recursion limit exceeded"));
  first_.push_back(true);
  return {};
}

Status StrictReader::beginObject() { return open('{'); }
Status StrictReader::beginArray() { return open('['); }

Status StrictReader::afterKey() {
  skipSpace();
  if (atEnd()) return fail(endOfInput("an object"));
  if (current() != ':') return fail(errorAtNext("expected `:`"));
  ++pos_;
  return {};
}

Result<bool> StrictReader::nextKey(std::string& key) {
  skipSpace();
  if (atEnd()) return fail(endOfInput("an object"));
  if (current() == '}') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (first_.back()) {
    first_.back() = false;
  } else {
    if (current() != ',') return fail(errorAtNext("expected `,` or `}`"));
    ++pos_;
    skipSpace();
    if (atEnd()) return fail(endOfInput("an object"));
    if (current() == '}') return fail(errorAtNext("trailing comma"));
  }
  if (current() != '"') return fail(errorAtNext("key must be a string"));
  key.clear();
  if (auto scanned = scanString(&key); !scanned) return fail(scanned.error());
  if (auto colon = afterKey(); !colon) return fail(colon.error());
  return true;
}

Result<bool> StrictReader::nextElement() {
  skipSpace();
  if (atEnd()) return fail(endOfInput("a list"));
  if (current() == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (current() != ',') return fail(errorAtNext("expected `,` or `]`"));
  ++pos_;
  skipSpace();
  if (!atEnd() && current() == ']') return fail(errorAtNext("trailing comma"));
  return true;
}

// Iterative, so that a deep value cannot exhaust the stack: `closers` holds
// the bracket that ends each open container.
Status StrictReader::skipValue() {
  std::string closers;
  const auto key = [&]() -> Status {
    skipSpace();
    if (atEnd()) return fail(endOfInput("an object"));
    if (current() != '"') return fail(errorAtNext("key must be a string"));
    if (auto scanned = scanString(nullptr); !scanned) return scanned;
    return afterKey();
  };
  while (true) {
    skipSpace();
    if (atEnd()) return fail(endOfInput("a value"));
    Status value;
    switch (current()) {
      case '{':
        ++pos_;
        skipSpace();
        if (!atEnd() && current() == '}') {
          ++pos_;
          break;
        }
        closers += '}';
        if (auto read = key(); !read) return read;
        continue;
      case '[':
        ++pos_;
        skipSpace();
        if (!atEnd() && current() == ']') {
          ++pos_;
          break;
        }
        closers += ']';
        continue;
      case '"':
        value = scanString(nullptr);
        break;
      case 'n':
        value = expectLiteral("null");
        break;
      case 't':
        value = expectLiteral("true");
        break;
      case 'f':
        value = expectLiteral("false");
        break;
      default: {
        if (current() != '-' && !isDigit(current())) return fail(errorAtNext("expected value"));
        JsonNumber number;
        value = scanNumber(number);
      }
    }
    if (!value) return value;
    // The value is complete: close the containers it completes.
    while (true) {
      if (closers.empty()) return {};
      const char closer = closers.back();
      skipSpace();
      if (atEnd()) return fail(endOfInput(closer == '}' ? "an object" : "a list"));
      if (current() == closer) {
        ++pos_;
        closers.pop_back();
        continue;
      }
      if (current() != ',') return fail(errorAtNext(closer == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
      ++pos_;
      skipSpace();
      if (!atEnd() && (current() == '}' || current() == ']')) return fail(errorAtNext("trailing comma"));
      if (closer == '}') {
        if (auto read = key(); !read) return read;
      }
      break;
    }
  }
}

Result<json::Value> StrictReader::readValue() {
  switch (peek()) {
    case JsonKind::null:
      if (auto read = readNull(); !read) return fail(read.error());
      return json::Value();
    case JsonKind::boolean: {
      auto flag = readBool();
      if (!flag) return fail(flag.error());
      return json::Value(*flag);
    }
    case JsonKind::number: {
      auto number = readNumber();
      if (!number) return fail(number.error());
      if (number->fits && !number->negative) return json::Value(number->magnitude);
      if (number->fits && number->magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        return json::Value(number->magnitude == 0 ? std::int64_t{0}
                                                  : -static_cast<std::int64_t>(number->magnitude - 1) - 1);
      }
      // Fractions, exponents and integers beyond 64 bits are doubles, read
      // the way the library reads them (correctly rounded, whatever the
      // process's locale).
      json::Value parsed = json::Value::parse(number->text, nullptr, false);
      if (!parsed.is_number() || !std::isfinite(parsed.get<double>())) return fail(error("number out of range"));
      return json::Value(parsed.get<double>());
    }
    case JsonKind::string: {
      auto text = readString();
      if (!text) return fail(text.error());
      return json::Value(std::move(*text));
    }
    case JsonKind::array: {
      if (auto opened = beginArray(); !opened) return fail(opened.error());
      json::Value items = json::Value::array();
      while (true) {
        auto more = nextElement();
        if (!more) return fail(more.error());
        if (!*more) return items;
        auto item = readValue();
        if (!item) return fail(item.error());
        items.push_back(std::move(*item));
      }
    }
    case JsonKind::object: {
      if (auto opened = beginObject(); !opened) return fail(opened.error());
      // Gathered apart and moved in once: an object's entries have constant
      // keys, so growing it would deep-copy every member read so far.
      std::vector<std::pair<std::string, json::Value>> members;
      std::string key;
      while (true) {
        auto more = nextKey(key);
        if (!more) return fail(more.error());
        if (!*more) break;
        const auto held = std::ranges::find(members, key, &std::pair<std::string, json::Value>::first);
        if (options_.uniqueKeys && held != members.end()) return fail(error("duplicate field `" + key + "`"));
        auto member = readValue();
        if (!member) return fail(member.error());
        // A repeated key keeps its first place and its last value.
        if (held != members.end()) {
          held->second = std::move(*member);
        } else {
          members.emplace_back(key, std::move(*member));
        }
      }
      json::Value object = json::Value::object();
      auto& entries = object.get_ref<json::Value::object_t&>();
      entries.reserve(members.size());
      for (auto& [name, member] : members) entries.emplace_back(std::move(name), std::move(member));
      return object;
    }
    case JsonKind::end:
      return fail(endOfInput("a value"));
    case JsonKind::invalid:
      break;
  }
  return fail(errorAtNext("expected value"));
}

Status StrictReader::finish() {
  skipSpace();
  if (!atEnd()) return fail(errorAtNext("trailing characters"));
  return {};
}

Error StrictReader::invalidType(std::string_view expected, bool secret) {
  std::string found;
  switch (peek()) {
    case JsonKind::end:
      return endOfInput("a value");
    case JsonKind::invalid:
      return errorAtNext("expected value");
    case JsonKind::null:
      if (auto read = readNull(); !read) return read.error();
      found = "null";
      break;
    case JsonKind::boolean: {
      auto flag = readBool();
      if (!flag) return flag.error();
      found = secret ? "boolean" : *flag ? "boolean `true`" : "boolean `false`";
      break;
    }
    case JsonKind::number: {
      auto number = readNumber();
      if (!number) return number.error();
      return invalidType(*number, expected, secret);
    }
    case JsonKind::string: {
      auto text = readString();
      if (!text) return text.error();
      found = secret ? "string" : "string " + jsonQuoted(*text);
      break;
    }
    case JsonKind::array:
      ++pos_;
      found = "sequence";
      break;
    case JsonKind::object:
      ++pos_;
      found = "map";
      break;
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

Error StrictReader::invalidType(const JsonNumber& number, std::string_view expected, bool secret) const {
  std::string found = number.integer ? "integer" : "floating point";
  if (!secret) found += " `" + std::string(number.text) + "`";
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

Error StrictReader::invalidValue(const JsonNumber& number, std::string_view expected, bool secret) const {
  std::string found = "integer";
  if (!secret) found += " `" + std::string(number.text) + "`";
  return error("invalid value: " + found + ", expected " + std::string(expected));
}

}  // namespace orvane::desktop
