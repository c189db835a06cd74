#pragma once
// Building the upstream request of one attempt or probe from a provider
// record: URL with path and query, passing headers, the provider's
// credential.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/apiproxy/config.h"
#include "agent/net/http_types.h"
#include "common/error.h"

namespace orvane::apiproxy {

// Go's url.Values: values per name, written in name order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// url.ParseQuery: the pairs that decode, and whether all of them did.
bool parseQuery(std::string_view rawQuery, QueryValues& out);
std::string encodeQuery(const QueryValues& values);

struct UpstreamRequest {
  std::string method;
  std::string origin;   // scheme://host[:port]
  std::string rawPath;  // escaped
  QueryValues query;
  net::Headers headers;

  std::string url() const;
};

// Header names that never pass to an upstream (the agent's credentials,
// the router's token, framing).
bool shouldForwardHeader(std::string_view name);
// Answer header names that are not passed back to the agent.
bool shouldCopyResponseHeader(std::string_view name);

// The upstream path: `routedPath` joined to the base URL's path, dropping a
// repeated leading /v1 or /v1beta.
std::string joinUpstreamPath(std::string_view basePath, std::string_view routedPath);

// The upstream request for an agent's request: method, routed (escaped) path
// and raw query, the agent's headers. Fails when the base URL does not parse.
Result<UpstreamRequest> buildUpstreamRequest(const Provider& provider, std::string_view method,
                                             std::string_view routedPath, std::string_view rawQuery,
                                             const net::Headers& agentHeaders);

// Puts the provider's credential on the request.
void applyProviderAuth(UpstreamRequest& request, const Provider& provider);

}  // namespace orvane::apiproxy
