#include <functional>
#include <map>

#include "agent/sessionadapter/adapter.h"
#include "agent/sessionadapter/claude_adapter.h"
#include "agent/sessionadapter/codex_adapter.h"
#include "agent/sessionadapter/gemini_adapter.h"
#include "agent/sessionadapter/grok_adapter.h"
#include "agent/sessionadapter/no_resume.h"
#include "common/unicode.h"

namespace orvane::sessionadapter {
namespace {

using Factory = std::function<std::shared_ptr<const Adapter>(std::string_view nativeSessionProfile)>;

// Adapters for particular agent variants, keyed "<agent>/<variant>". No
// variant needs one of its own yet.
const std::map<std::string, Factory, std::less<>>& variantFactories() {
  static const std::map<std::string, Factory, std::less<>> factories;
  return factories;
}

}  // namespace

std::shared_ptr<const Adapter> forVariant(std::string_view agentID, std::string_view variant,
                                          std::string_view nativeSessionProfile) {
  agentID = unicode::trimSpace(agentID);
  variant = unicode::trimSpace(variant);
  if (!variant.empty() && variant != "default") {
    const std::string key = std::string(agentID) + "/" + std::string(variant);
    if (const auto found = variantFactories().find(key); found != variantFactories().end()) {
      return found->second(nativeSessionProfile);
    }
  }
  if (agentID == "claude-code") return std::make_shared<ClaudeAdapter>();
  if (agentID == "codex") return std::make_shared<CodexAdapter>();
  if (agentID == "gemini") return std::make_shared<GeminiAdapter>();
  if (agentID == "grok") return std::make_shared<GrokAdapter>();
  return std::make_shared<NoResume>();
}

bool defaultResumable(std::string_view agentID) {
  return unicode::equalFold(unicode::trimSpace(agentID), "grok");
}

}  // namespace orvane::sessionadapter
