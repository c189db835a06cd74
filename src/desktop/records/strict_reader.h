#pragma once
// The desktop's JSON reader: a pull reader over one complete text that
// accepts strict JSON only (no byte-order mark, no comments, no trailing
// commas, no raw control characters or invalid UTF-8 in strings, no lone
// surrogates) and puts "at line L column C" behind every message. Records are
// read from it by their field tables (strict_records.h); the reader itself
// knows nothing of records.
//
// Containers opened through it count towards a depth limit: one opened at
// level kMaxDepth fails. Values passed over with skipValue() are checked for
// well-formedness only and have no depth limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace orvane::desktop {

// What starts at the reader's position.
enum class JsonKind : std::uint8_t { null, boolean, number, string, array, object, end, invalid };

// A number as written.
struct JsonNumber {
  std::string_view text;
  bool integer = false;   // written without fraction and exponent
  bool negative = false;
  bool fits = false;      // an integer whose magnitude fits 64 bits
  std::uint64_t magnitude = 0;
};

struct ReaderOptions {
  // false leaves the position out of messages, for text that the caller made
  // itself from a value it holds.
  bool positions = true;
  // readValue() refuses a key given twice in one object (the page's
  // messages, whose records are read from the value afterwards).
  bool uniqueKeys = false;
};

class StrictReader {
 public:
  static constexpr std::size_t kMaxDepth = 128;

  explicit StrictReader(std::string_view text, ReaderOptions options = {});

  // The kind of the next value, after white space.
  JsonKind peek();

  Status readNull();
  Result<bool> readBool();
  Result<JsonNumber> readNumber();
  Result<std::string> readString();

  // An object: beginObject(), then nextKey() until it answers false (the
  // closing brace read); after each true the caller reads or skips the value.
  Status beginObject();
  Result<bool> nextKey(std::string& key);
  // An array: beginArray(), then nextElement() until it answers false; after
  // each true the caller reads or skips the element.
  Status beginArray();
  Result<bool> nextElement();

  // Passes over one well-formed value of any kind and depth.
  Status skipValue();
  // One value of any kind as a tree; of a key given twice the last counts
  // unless the reader was made with uniqueKeys.
  Result<json::Value> readValue();

  // Nothing but white space may follow.
  Status finish();

  // A message at the current position.
  Error error(std::string_view message) const;
  // "invalid type: <the value found>, expected <expected>"; reads over a
  // scalar to name it (its value left out when `secret`).
  Error invalidType(std::string_view expected, bool secret = false);
  // The same for a number already read.
  Error invalidType(const JsonNumber& number, std::string_view expected, bool secret = false) const;
  // "invalid value: integer `<n>`, expected <expected>".
  Error invalidValue(const JsonNumber& number, std::string_view expected, bool secret = false) const;

 private:
  void skipSpace();
  bool atEnd() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  Status expectLiteral(std::string_view literal);
  Status scanString(std::string* out);
  Status scanNumber(JsonNumber& number);
  Status open(char bracket);
  Result<json::Value> readValueAt(std::size_t depth);
  Status afterKey();
  Error endOfInput(std::string_view what) const;
  // A message naming the byte at the position (read over).
  Error errorAtNext(std::string_view message);

  std::string_view text_;
  std::size_t pos_ = 0;
  ReaderOptions options_;
  // Per open container: whether its first member is still to come.
  std::vector<bool> first_;
};

}  // namespace orvane::desktop
