#include "agent/sessionadapter/baseline.h"

#include "common/unicode.h"

namespace orvane::sessionadapter {

IdentifierSet stringSet(const std::vector<std::string>& entries) {
  IdentifierSet set;
  for (const auto& entry : entries) {
    const std::string_view trimmed = unicode::trimSpace(entry);
    if (!trimmed.empty()) set.emplace(trimmed);
  }
  return set;
}

void UniqueIdentifiers::add(std::string_view id) {
  if (seen_.emplace(id).second) order_.emplace_back(id);
}

}  // namespace orvane::sessionadapter
