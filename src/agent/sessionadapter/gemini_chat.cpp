#include "agent/sessionadapter/gemini_chat.h"

#include <unordered_map>
#include <vector>

#include "agent/sessionadapter/identifier.h"
#include "common/json.h"
#include "common/unicode.h"

namespace orvane::sessionadapter {
namespace {

// The member's string trimmed; empty when absent or not a string.
std::string textValue(const json::Value& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return std::string(unicode::trimSpace(found->get_ref<const std::string&>()));
}

bool isArrayOfObjects(const json::Value& value) {
  if (!value.is_array()) return false;
  for (const auto& element : value) {
    if (!element.is_object()) return false;
  }
  return true;
}

struct message {
  std::string id;
  bool turn = false;
};

class Conversation {
 public:
  void add(const json::Value& object, bool fromArray) {
    std::string kind = textValue(object, "type");
    if (kind.empty()) kind = textValue(object, "role");
    const bool turn = kind == "user" || kind == "gemini" || kind == "assistant" || (kind.empty() && fromArray);
    std::string id = textValue(object, "id");
    if (!id.empty()) {
      if (const auto found = places_.find(id); found != places_.end()) {
        messages_[found->second].turn = turn;
        return;
      }
      places_[id] = messages_.size();
    }
    messages_.push_back(message{std::move(id), turn});
  }

  // Drops the named message and everything after it; an unknown identifier
  // drops everything.
  void rewindTo(const std::string& id) {
    const auto found = places_.find(id);
    const std::size_t place = found == places_.end() ? 0 : found->second;
    for (std::size_t i = place; i < messages_.size(); ++i) {
      if (!messages_[i].id.empty()) places_.erase(messages_[i].id);
    }
    messages_.resize(place);
  }

  void clear() {
    messages_.clear();
    places_.clear();
  }

  bool hasTurn() const {
    for (const auto& m : messages_) {
      if (m.turn) return true;
    }
    return false;
  }

 private:
  std::vector<message> messages_;
  std::unordered_map<std::string, std::size_t> places_;
};

}  // namespace

std::optional<GeminiChat> geminiChatMetadata(std::string_view content) {
  GeminiChat chat;
  std::string title, name, summary;
  Conversation conversation;
  for (;;) {
    const auto end = json::firstValueEnd(content);
    if (!end) return std::nullopt;
    if (!*end) {
      // Only white space may remain: anything else is a cut-off record.
      json::FirstValueScanner scanner;
      (void)scanner.feed(content);
      const auto rest = scanner.finish();
      if (rest || !rest.error().is(errEOF())) return std::nullopt;
      break;
    }
    const auto record = json::parse(content.substr(0, **end));
    content.remove_prefix(**end);
    if (!record || !record->is_object()) return std::nullopt;
    if (record->contains("$rewindTo")) {
      conversation.rewindTo(textValue(*record, "$rewindTo"));
      continue;
    }
    const json::Value* object = &*record;
    if (const auto set = record->find("$set"); set != record->end()) {
      if (!set->is_object()) continue;
      object = &*set;
    }
    if (object->contains("title")) title = textValue(*object, "title");
    if (object->contains("name")) name = textValue(*object, "name");
    if (object->contains("summary")) summary = textValue(*object, "summary");
    for (const char* key : {"messages", "history", "turns"}) {
      const auto list = object->find(key);
      if (list == object->end() || !isArrayOfObjects(*list)) continue;
      conversation.clear();
      for (const auto& element : *list) conversation.add(element, true);
    }
    if (!textValue(*object, "type").empty() && object->contains("content")) conversation.add(*object, false);
    if (auto id = textValue(*object, "sessionId"); hasIdentifier(id)) chat.sessionId = std::move(id);
  }
  for (const std::string* candidate : {&title, &name, &summary}) {
    if (!candidate->empty()) {
      chat.name = *candidate;
      break;
    }
  }
  chat.hasTurn = conversation.hasTurn();
  return chat;
}

}  // namespace orvane::sessionadapter
