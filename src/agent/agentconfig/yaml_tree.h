#pragma once
// YAML trees that go back to disk with every key and value of the same type
// as they were read: mappings are written with sorted keys, a scalar that was
// quoted (a text) stays quoted whenever its plain form could read as a
// number, flag or null, and plain scalars are written as they were.

#include <cstdint>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "common/error.h"

namespace orvane::agentconfig::yaml {

// Parses `text`; a failure carries the parser's reason.
Result<YAML::Node> parse(std::string_view text);

// A scalar's text without surrounding white space; empty for null, a
// missing node, a mapping or a sequence.
std::string scalarText(const YAML::Node& node);

// True for a scalar that reads as a text (it was quoted, or was made by
// textNode), as opposed to a plain scalar.
bool isText(const YAML::Node& node);

// New scalars: a text, and an integer.
YAML::Node textNode(std::string_view text);
YAML::Node integerNode(std::int64_t value);

// The tree as YAML text (block style, keys of each mapping sorted by their
// text in byte order).
Result<std::string> emitSorted(const YAML::Node& node);

}  // namespace orvane::agentconfig::yaml
