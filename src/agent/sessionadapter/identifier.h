#pragma once
// Native session identifiers: a text is one when it holds, as a whole word, a
// UUID in 8-4-4-4-12 hexadecimal form in either letter case.

#include <string>
#include <string_view>

namespace orvane::sessionadapter {

// The UUID pattern is searched, not anchored.
bool hasIdentifier(std::string_view text);
// The leftmost UUID in `text` exactly as written there; empty when none.
std::string firstIdentifier(std::string_view text);

}  // namespace orvane::sessionadapter
