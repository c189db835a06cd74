#pragma once
// Reading and rewriting the model a request names, and choosing the
// providers that serve it.

#include <string>
#include <string_view>
#include <vector>

#include "agent/apiproxy/config.h"
#include "common/error.h"

namespace orvane::apiproxy {

// The trimmed "model" text member of a JSON object body (member name
// matched without regard to case); empty otherwise. Scans the body without
// building a document.
std::string requestModel(std::string_view body);
// The model named in an escaped path after its last "/models/".
std::string requestModelFromPath(std::string_view rawPath);
// The body with "model" set to `model`, members in name order, compact.
Result<std::string> replaceRequestModel(std::string_view body, std::string_view model);
std::string replaceRequestModelPath(std::string_view rawPath, std::string_view model);
std::string_view requestProtocol(std::string_view path);
bool retryable(int status);

// Shell-style pattern match (*, ?, [...], backslash escapes); a malformed
// pattern matches nothing.
bool shellMatch(std::string_view pattern, std::string_view name);
bool providerMatchesModel(std::string_view model, const Provider& provider);
std::vector<const Provider*> matchingProviders(const std::vector<const Provider*>& providers, std::string_view model);

}  // namespace orvane::apiproxy
