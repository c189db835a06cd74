#include "desktop/agents/display_name.h"

#include "common/unicode.h"

namespace orvane::desktop {
namespace {

bool separates(char32_t rune) { return rune == U'-' || rune == U'_' || unicode::isSpace(rune); }

char32_t toUpperAscii(char32_t rune) { return rune >= U'a' && rune <= U'z' ? rune - U'a' + U'A' : rune; }

}  // namespace

std::string agentDisplayName(std::string_view agentId) {
  std::string name;
  bool pieceStart = true;
  while (!agentId.empty()) {
    const auto rune = unicode::decode(agentId);
    agentId.remove_prefix(rune.size);
    if (separates(rune.value)) {
      pieceStart = true;
      continue;
    }
    if (pieceStart && !name.empty()) name += ' ';
    unicode::appendUtf8(name, pieceStart ? toUpperAscii(rune.value) : unicode::toLower(rune.value));
    pieceStart = false;
  }
  return name.empty() ? std::string("Agent") : name;
}

}  // namespace orvane::desktop
