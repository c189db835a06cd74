#pragma once
// What a command's body answers on success: a value, which the dispatcher
// writes as text, or the text itself, written straight from the records of
// a long list (writing a value only to write it again costs the page's wait).

#include <string>
#include <utility>
#include <variant>

#include "common/json.h"
#include "desktop/records/direct_text.h"
#include "desktop/records/strict_records.h"

namespace orvane::desktop {

// Compact JSON text, passed to the page as it is.
struct EncodedJson {
  std::string text;
};

using CommandValue = std::variant<json::Value, EncodedJson>;

// The direct form of records as the answer. A text that is not valid UTF-8
// takes the value path, whose writer fails the command with its own message.
template <typename T, typename N>
CommandValue directAnswer(const T& value, const N& nested) {
  if (auto text = strict::writeDirectText(value, nested)) return EncodedJson{std::move(*text)};
  return strict::directValue(value, nested);
}

}  // namespace orvane::desktop
