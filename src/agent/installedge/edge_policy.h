#pragma once
// Which install edge addresses may be used: public IPv4 and IPv6 only, as
// single addresses, prefixes to sample from, and exclusions.

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/ids.h"
#include "common/json_fields.h"

namespace orvane::installedge {

inline constexpr std::size_t kMaxPolicyEntries = 4096;

struct Policy {
  std::vector<std::string> addresses;
  std::vector<std::string> prefixes;
  std::vector<std::string> excluded;

  // An address listed in `addresses` or inside one of `prefixes`, and not
  // excluded.
  bool allows(std::string_view address) const;
  // Not an address at all, or equal to or inside an exclusion.
  bool excludes(std::string_view address) const;
  bool empty() const { return addresses.empty() && prefixes.empty() && excluded.empty(); }
};

inline constexpr auto kPolicyRecord = json::record<Policy>("installedge.Policy",
                                                           json::field("addresses", &Policy::addresses),
                                                           json::field("prefixes", &Policy::prefixes),
                                                           json::field("excluded", &Policy::excluded));

// The canonical text of a public address (an IPv4-mapped one as IPv4).
Result<std::string> address(std::string_view text);
// Canonical addresses without repeats, in first-seen order.
Result<std::vector<std::string>> addresses(const std::vector<std::string>& list);
// The canonical masked prefix, public and clear of every reserved range.
Result<std::string> prefix(std::string_view text);
// A prefix when the text holds "/", else an address.
Result<std::string> source(std::string_view text);
Result<Policy> normalize(const Policy& policy);
// A random public address inside the prefix.
Result<std::string> sample(std::string_view prefixText, const ids::ByteSource& random = ids::systemByteSource());

}  // namespace orvane::installedge
