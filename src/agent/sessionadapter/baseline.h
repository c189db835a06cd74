#pragma once
// Identifier sets: the baseline of a session and the identifiers already
// accepted by a discovery.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvane::sessionadapter {

using IdentifierSet = std::unordered_set<std::string>;

// Every entry trimmed, empty ones left out.
IdentifierSet stringSet(const std::vector<std::string>& entries);

// Collects identifiers once each, in first-seen order.
class UniqueIdentifiers {
 public:
  void add(std::string_view id);
  std::vector<std::string> take() { return std::move(order_); }

 private:
  IdentifierSet seen_;
  std::vector<std::string> order_;
};

}  // namespace orvane::sessionadapter
