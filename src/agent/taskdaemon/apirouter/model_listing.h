#pragma once
// The model list of a user's own API, page by page: OpenAI- and
// Anthropic-style "data" entries, Gemini-style "models" entries (only those
// that can generate content), Gemini and Anthropic paging. Redirects are
// answers, never followed.

#include <chrono>
#include <string>
#include <vector>

#include "agent/net/http_client.h"
#include "agent/routingplan/plan.h"
#include "common/error.h"

namespace orvane::taskdaemon {

inline constexpr auto kModelListingLimit = std::chrono::seconds(20);
inline constexpr int kModelListingPages = 20;
inline constexpr std::size_t kModelListingBodyLimit = 8 << 20;

// The first page's URL: "/v1/models" ("/v1beta/models" for Gemini) after
// the base URL's path, or "/models" when that path already ends in the
// version.
std::string modelListURL(const routingplan::Candidate& candidate);

// The candidate's models in listing order, each once. `limit` covers every
// page.
Result<std::vector<std::string>> listOwnAPIModels(net::HttpClient& client, const routingplan::Candidate& candidate,
                                                  std::chrono::milliseconds limit = kModelListingLimit);

}  // namespace orvane::taskdaemon
