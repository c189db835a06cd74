#pragma once
// JSON as the agent program and the session host speak it: Go-compatible
// output (records in field order, "<", ">" and "&" escaped, invalid UTF-8
// replaced by U+FFFD, Go's number forms) and lenient input (keys matched
// without regard to letter case, unknown keys ignored, only the first value
// read, under a size limit). Input errors carry the texts of Go's
// encoding/json, since callers pass them on to peers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace orvane::json {

// Objects keep insertion order, so a record built field by field is written
// in its field order. Generic maps are written with sorted keys (sortKeys).
using Value = nlohmann::ordered_json;

// One JSON value kept as the exact text it came as (Go's json.RawMessage):
// a number keeps its spelling ("2.50", "1e-7"), a string its escapes, an
// object its member order. The text must be one valid JSON value. Placed in a
// tree through rawNode, the writer writes it compacted (white space outside
// strings dropped, "<", ">", "&", U+2028 and U+2029 escaped inside them, as
// Go's encoder compacts a RawMessage) and otherwise as it stands.
struct RawValue {
  std::string text;
  // The value as a tree (for checks and for readers that need one).
  Result<Value> parsed() const;
  bool operator==(const RawValue&) const = default;
};

// A tree node that the writer writes as `raw`'s text; rawValueOf gives it back
// (nullopt for every other node).
Value rawNode(const RawValue& raw);
std::optional<RawValue> rawValueOf(const Value& node);
// `text` without the white space outside strings (Go's json.Compact); the
// text must be valid JSON.
std::string compact(std::string_view text);

// The exact text of member `key` of the object that is the first JSON value
// of `source` (already known to be valid): of several matching keys the last
// counts, as for the decoded tree. Keys match as member() matches them when
// `foldCase`, otherwise exactly (a generic map). Nullopt when the first value
// is no object or has no such member.
std::optional<std::string_view> rawMember(std::string_view source, std::string_view key, bool foldCase);

// Compact text as Go's encoding/json.Marshal writes it. NaN and infinities,
// which Go refuses, are written as null.
std::string marshal(const Value& value);
// Like marshal, but fails on NaN and infinities with Go's text
// ("json: unsupported value: NaN").
Result<std::string> marshalChecked(const Value& value);
// Indented text as Go's json.MarshalIndent(value, "", indent) writes it.
std::string marshalIndent(const Value& value, std::string_view indent);
// Marshals with the keys of every object sorted (Go's map order).
std::string marshalSorted(const Value& value);
// marshalIndent with the keys of every object sorted.
std::string marshalIndentSorted(const Value& value, std::string_view indent);

// Parses one complete JSON text (trailing white space allowed, nothing else),
// as json.Unmarshal does: "unexpected end of JSON input" when it is cut,
// "invalid character ..." for bad bytes (a byte-order mark included).
// Numbers that are integers and fit 64 bits stay integers; of duplicate keys
// the last one counts, and the member stands where that last one stood.
Result<Value> parse(std::string_view text);

// Reads the first JSON value of `text` and ignores what follows it, as Go's
// json.Decoder does: errEOF() when the text holds only white space,
// errUnexpectedEOF() when it ends before the value does.
Result<Value> parseFirst(std::string_view text);

// Reads the first JSON value from a blocking descriptor, reading no more than
// `limit` bytes in total (reaching the limit counts as the end of the input,
// as for a decoder over io.LimitReader); bytes after the value may have been
// consumed.
Result<Value> readFirst(int fd, std::size_t limit);
// The same value as its exact text, without the white space around it.
Result<RawValue> readFirstRaw(int fd, std::size_t limit);

// Finds where the first JSON value of a byte stream ends, for callers that do
// their own reading (with deadlines). Bytes are fed as they arrive; the work
// is linear in the bytes fed.
class FirstValueScanner {
 public:
  FirstValueScanner();
  ~FirstValueScanner();
  FirstValueScanner(FirstValueScanner&&) noexcept;
  FirstValueScanner& operator=(FirstValueScanner&&) noexcept;

  // Feeds the next bytes. Gives the byte length of the first value (leading
  // white space included) once it is complete, nullopt while more bytes are
  // needed, and the decoder's syntax error when the bytes can never form a
  // value. A top-level value other than an object or array (a number above
  // all) is complete only once a byte follows it, as in Go's decoder. Once
  // settled, the answer stays the same.
  Result<std::optional<std::size_t>> feed(std::string_view bytes);
  // The input has ended (or hit its limit): the length of the value when the
  // end completes it (a bare number), otherwise errEOF() when only white
  // space came, errUnexpectedEOF() when a value had begun.
  Result<std::size_t> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One-shot form of FirstValueScanner::feed over what is buffered so far.
Result<std::optional<std::size_t>> firstValueEnd(std::string_view buffered);

// Looks a record member up the way Go's decoder fills a struct field: every
// key equal to `key` under simple case folding (an exact match included)
// lands in the field, so the last such key counts. Null when absent or when
// `object` is not an object. Generic maps use exact keys (find) instead.
const Value* member(const Value& object, std::string_view key);

// The kind Go names in type errors: "string", "number", "bool", "array",
// "object" (or "null").
std::string_view kindName(const Value& value);
// "json: cannot unmarshal <kind> into Go value of type <goType>".
Error typeError(const Value& value, std::string_view goType);

// Typed member readers for decoders; absent or null members give nullopt, a
// member of the wrong type Go's type error ("json: cannot unmarshal string
// into Go value of type uint16"), a number outside the range or not an
// integer "json: cannot unmarshal number 70000 into Go value of type uint16".
// The Go type named is derived from the range (int8 ... int64, uint8 ...
// uint64) unless `goType` names one (such as "int").
Result<std::optional<std::string>> stringMember(const Value& object, std::string_view key);
Result<std::optional<bool>> boolMember(const Value& object, std::string_view key);
Result<std::optional<std::int64_t>> intMember(const Value& object, std::string_view key, std::int64_t min,
                                              std::int64_t max, std::string_view goType = {});
Result<std::optional<std::uint64_t>> uintMember(const Value& object, std::string_view key, std::uint64_t max,
                                                std::string_view goType = {});
// The same checks on a value that is not null.
Result<std::int64_t> intValue(const Value& value, std::int64_t min, std::int64_t max, std::string_view goType = {});
Result<std::uint64_t> uintValue(const Value& value, std::uint64_t max, std::string_view goType = {});

// Writers for generic objects with Go's omitempty (records use the field
// tables of json_fields.h): the member is left out when the value is empty
// text, false, zero, null, an empty list or an empty object.
inline void putIfNotEmpty(Value& object, const char* key, const std::string& text) {
  if (!text.empty()) object[key] = text;
}
inline void putIfNotEmpty(Value& object, const char* key, std::string_view text) {
  if (!text.empty()) object[key] = text;
}
inline void putIfNotEmpty(Value& object, const char* key, const char* text) {
  if (text != nullptr && *text != '\0') object[key] = text;
}
inline void putIfNotEmpty(Value& object, const char* key, bool flag) {
  if (flag) object[key] = true;
}
template <typename T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
void putIfNotEmpty(Value& object, const char* key, T number) {
  if (number != 0) object[key] = number;
}
// For lists, maps and optional records held as a Value.
inline void putIfNotEmpty(Value& object, const char* key, const Value& value) {
  if (!value.is_null() && !((value.is_array() || value.is_object()) && value.empty())) object[key] = value;
}
// For an interface or pointer member: left out only when null.
inline void putIfNotNull(Value& object, const char* key, const Value& value) {
  if (!value.is_null()) object[key] = value;
}

}  // namespace orvane::json
