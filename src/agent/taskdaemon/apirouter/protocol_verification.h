#pragma once
// Whether a user's own API speaks an agent's protocol: one minimal
// conversation per model ("Reply OK."), judged by the success form of the
// protocol's answer. Runs outside the routing lock and keeps no state.

#include <chrono>
#include <string>
#include <string_view>

#include "agent/net/http_client.h"
#include "agent/routingplan/plan.h"
#include "common/error.h"

namespace orvane::taskdaemon {

inline constexpr auto kProtocolCheckLimit = std::chrono::seconds(45);
// Models tried at most; later ones never are.
inline constexpr std::size_t kProtocolCheckModels = 3;
// The largest answer judged.
inline constexpr std::size_t kProtocolCheckBodyLimit = 1 << 20;

// "OpenAI Chat Completions", "OpenAI Responses", ... as errors name them.
std::string_view routeProtocolName(std::string_view protocol);

// An own API's credential headers: x-api-key with anthropic-version for
// Anthropic Messages, x-goog-api-key for Gemini, a bearer token otherwise;
// authMode "bearer" swaps x-api-key for the bearer token.
void applyOwnAPIAuth(net::Headers& headers, std::string_view protocol, std::string_view authMode,
                     const std::string& key);

// The test request for `model`; the body must outlive the request's use.
struct ProtocolRequest {
  net::ClientRequest request;
  std::string body;
};
Result<ProtocolRequest> routeProtocolRequest(const routingplan::Candidate& candidate, std::string_view model);

// Whether a success answer's body has the protocol's form.
bool validRouteProtocolResponse(std::string_view protocol, std::string_view body);

// The error of a non-success status.
Error routeProtocolHTTPError(std::string_view protocol, int status);

// The first of the candidate's models (at most three) whose answer passed.
// Redirects are answers, never followed; `limit` covers every attempt.
Result<std::string> verifyRouteProtocol(net::HttpClient& client, const routingplan::Candidate& candidate,
                                        std::chrono::milliseconds limit = kProtocolCheckLimit);

}  // namespace orvane::taskdaemon
