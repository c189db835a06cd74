#pragma once
// JSON as the agent program and the session host speak it: Go-compatible
// output (records in field order, "<", ">" and "&" escaped, invalid UTF-8
// replaced by U+FFFD, Go's number forms) and lenient input (keys matched
// without regard to letter case, unknown keys ignored, only the first value
// read, under a size limit).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace orvane::json {

// Objects keep insertion order, so a record built field by field is written
// in its field order. Generic maps are written with sorted keys (sortKeys).
using Value = nlohmann::ordered_json;

// Compact text as Go's encoding/json.Marshal writes it.
std::string marshal(const Value& value);
// Indented text as Go's json.MarshalIndent(value, "", indent) writes it.
std::string marshalIndent(const Value& value, std::string_view indent);
// Marshals with the keys of every object sorted (Go's map order).
std::string marshalSorted(const Value& value);

// Parses one complete JSON text (trailing white space allowed, nothing else).
Result<Value> parse(std::string_view text);

// Reads the first JSON value of `text` and ignores what follows it. Fails
// with a Go-like decoder message when the text ends before the value does.
Result<Value> parseFirst(std::string_view text);

// Reads the first JSON value from a descriptor, reading no more than `limit`
// bytes; bytes after the value may have been consumed.
Result<Value> readFirst(int fd, std::size_t limit);

// Looks a member up the way Go's decoder does: the exact key first, then the
// first key equal under simple case folding. Null when absent or not an object.
const Value* member(const Value& object, std::string_view key);

// Typed member readers for decoders; absent or null members give nullopt,
// a member of the wrong type an error naming the key.
Result<std::optional<std::string>> stringMember(const Value& object, std::string_view key);
Result<std::optional<bool>> boolMember(const Value& object, std::string_view key);
Result<std::optional<std::int64_t>> intMember(const Value& object, std::string_view key, std::int64_t min,
                                              std::int64_t max);
Result<std::optional<std::uint64_t>> uintMember(const Value& object, std::string_view key, std::uint64_t max);

}  // namespace orvane::json
