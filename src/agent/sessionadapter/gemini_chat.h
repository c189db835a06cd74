#pragma once
// Reading a Gemini CLI chat file: one JSON document, or a JSON Lines journal of
// changes ("$set" replaces a record, "$rewindTo" cuts the conversation back).

#include <optional>
#include <string>
#include <string_view>

namespace orvane::sessionadapter {

struct GeminiChat {
  std::string sessionId;  // empty when no record named one
  std::string name;       // the first non-empty of title, name and summary
  bool hasTurn = false;   // a user, gemini or assistant message remains
};

// nullopt when the content is not a clean sequence of JSON objects (a line
// cut off in the middle included).
std::optional<GeminiChat> geminiChatMetadata(std::string_view content);

}  // namespace orvane::sessionadapter
