#include "agent/routingplan/provider_merge.h"

#include <algorithm>

#include "agent/net/url.h"
#include "common/crypto.h"
#include "common/json.h"
#include "common/unicode.h"

namespace orvane::routingplan {
namespace {

std::string lowerTrimmed(std::string_view text) { return unicode::toLower(unicode::trimSpace(text)); }

std::string_view withoutTrailingSlashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The address trimmed, without trailing "/", and in its normal form when it
// reads as a URL.
std::string normalBaseUrl(std::string_view baseUrl) {
  const std::string_view trimmed = withoutTrailingSlashes(unicode::trimSpace(baseUrl));
  const auto url = net::parseURL(trimmed);
  if (!url) return std::string(trimmed);
  std::string out = url->scheme + "://";
  if (url->hasUser) out += url->userinfo + "@";
  out += url->host;
  if (!url->port.empty()) out += ":" + url->port;
  out += withoutTrailingSlashes(url->rawPath);
  if (!url->rawQuery.empty()) out += "?" + url->rawQuery;
  return out;
}

json::Value sortedOrNull(const std::map<std::string, std::string>& items) {
  if (items.empty()) return nullptr;
  json::Value out = json::Value::object();
  for (const auto& [name, value] : items) out[name] = value;
  return out;
}

// The names of both lists in order, each once.
std::vector<std::string> unionInOrder(const std::vector<std::string>& first, const std::vector<std::string>& more) {
  std::vector<std::string> out;
  for (const auto* list : {&first, &more}) {
    for (const std::string& item : *list) {
      if (std::find(out.begin(), out.end(), item) == out.end()) out.push_back(item);
    }
  }
  return out;
}

}  // namespace

std::string providerIdentity(const apiproxy::Provider& provider) {
  // Such a provider authenticates as each request's protocol requires.
  const bool perRequest = provider.authMode == "request";
  json::Value identity = json::Value::object();
  identity["agentId"] = provider.agentId;
  identity["id"] = provider.id;
  identity["baseUrl"] = normalBaseUrl(provider.baseUrl);
  identity["protocol"] = perRequest ? std::string() : lowerTrimmed(provider.protocol);
  identity["requestProtocol"] = perRequest ? std::string() : provider.requestProtocol;
  identity["apiKey"] = provider.apiKey;
  identity["model"] = perRequest ? std::string() : provider.model;
  identity["enabled"] = provider.enabled;
  identity["forceModel"] = provider.forceModel;
  identity["authMode"] = lowerTrimmed(provider.authMode);
  identity["authName"] = lowerTrimmed(provider.authName);
  identity["headers"] = sortedOrNull(provider.headers);
  identity["query"] = sortedOrNull(provider.query);
  return json::marshal(identity);
}

std::string shortProviderIdentity(std::string_view identity) {
  return crypto::sha256Hex(identity).substr(0, 8);
}

std::vector<apiproxy::Provider> mergeProviders(const ProviderLists& lists) {
  std::vector<apiproxy::Provider> merged;
  std::vector<std::string> identities;
  for (const auto& [agentId, providers] : lists) {
    for (apiproxy::Provider provider : providers) {
      provider.agentId = agentId;
      std::string identity = providerIdentity(provider);
      const auto same = std::find(identities.begin(), identities.end(), identity);
      if (same == identities.end()) {
        merged.push_back(std::move(provider));
        identities.push_back(std::move(identity));
        continue;
      }
      apiproxy::Provider& kept = merged[static_cast<std::size_t>(same - identities.begin())];
      kept.priority = std::min(kept.priority, provider.priority);
      kept.models = unionInOrder(kept.models, provider.models);
      kept.modelPatterns = unionInOrder(kept.modelPatterns, provider.modelPatterns);
    }
  }
  std::map<std::string, int> idCount;
  for (const auto& provider : merged) ++idCount[provider.id];
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (idCount[merged[i].id] > 1) merged[i].id += "-" + shortProviderIdentity(identities[i]);
  }
  std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.id < b.id;
  });
  return merged;
}

}  // namespace orvane::routingplan
