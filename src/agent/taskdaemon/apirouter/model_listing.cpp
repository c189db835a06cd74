#include "agent/taskdaemon/apirouter/model_listing.h"

#include <algorithm>
#include <set>

#include "agent/apiproxy/upstream.h"
#include "agent/net/url.h"
#include "agent/taskdaemon/apirouter/protocol_verification.h"
#include "common/gofmt.h"
#include "common/json.h"

namespace orvane::taskdaemon {
namespace {

constexpr std::string_view kGemini = "gemini-generate-content";

struct Page {
  std::vector<std::string> names;
  std::string nextToken;
};

// A member of the expected type, or absent/null; anything else is a reply
// of another form.
bool optionalOf(const json::Value& object, const char* key, json::Value::value_t type) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() || it->type() == type;
}

std::string text(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<Page> decodePage(std::string_view body) {
  const Error invalid("API 异常：模型目录格式无效");
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return fail(invalid);
  const json::Value& reply = *parsed;
  using T = json::Value::value_t;
  if (!optionalOf(reply, "data", T::array) || !optionalOf(reply, "models", T::array) ||
      !optionalOf(reply, "nextPageToken", T::string) || !optionalOf(reply, "has_more", T::boolean) ||
      !optionalOf(reply, "last_id", T::string)) {
    return fail(invalid);
  }
  Page page;
  if (const auto data = reply.find("data"); data != reply.end() && data->is_array()) {
    for (const auto& entry : *data) {
      if (!entry.is_object() && !entry.is_null()) return fail(invalid);
      if (entry.is_object() && !optionalOf(entry, "id", T::string)) return fail(invalid);
      if (entry.is_object()) page.names.push_back(text(entry, "id"));
    }
  }
  if (const auto models = reply.find("models"); models != reply.end() && models->is_array()) {
    for (const auto& entry : *models) {
      if (!entry.is_object() && !entry.is_null()) return fail(invalid);
      if (entry.is_null()) continue;
      if (!optionalOf(entry, "name", T::string) || !optionalOf(entry, "supportedGenerationMethods", T::array)) {
        return fail(invalid);
      }
      std::vector<std::string> methods;
      if (const auto list = entry.find("supportedGenerationMethods"); list != entry.end() && list->is_array()) {
        for (const auto& method : *list) {
          if (!method.is_string()) return fail(invalid);
          methods.push_back(method.get<std::string>());
        }
      }
      if (!methods.empty() && std::find(methods.begin(), methods.end(), "generateContent") == methods.end()) continue;
      std::string name = text(entry, "name");
      if (name.starts_with("models/")) name.erase(0, 7);
      page.names.push_back(std::move(name));
    }
  }
  page.nextToken = text(reply, "nextPageToken");
  if (page.nextToken.empty()) {
    const auto more = reply.find("has_more");
    if (more != reply.end() && more->is_boolean() && more->get<bool>()) page.nextToken = text(reply, "last_id");
  }
  return page;
}

}  // namespace

std::string modelListURL(const routingplan::Candidate& candidate) {
  auto url = net::parseURL(candidate.baseUrl);
  if (!url) return candidate.baseUrl;
  std::string_view path = url->rawPath;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string suffix = candidate.protocol == kGemini ? "/v1beta/models" : "/v1/models";
  if (path.ends_with("/v1") || path.ends_with("/v1beta")) suffix = "/models";
  url->rawPath = std::string(path) + suffix;
  return net::formatURL(*url);
}

Result<std::vector<std::string>> listOwnAPIModels(net::HttpClient& client, const routingplan::Candidate& candidate,
                                                  std::chrono::milliseconds limit) {
  auto url = net::parseURL(modelListURL(candidate));
  if (!url) return fail("API 异常：无法连接模型目录");
  const std::string tokenParameter = candidate.protocol == kGemini ? "pageToken" : "after_id";
  const Context ctx = Context::withTimeout(Context::background(), limit);

  std::vector<std::string> collected;
  std::set<std::string> seenTokens;
  for (int page = 1;; ++page) {
    net::ClientRequest request;
    request.url = net::formatURL(*url);
    request.ctx = ctx;
    request.timeout = std::chrono::milliseconds(0);
    request.followRedirects = false;
    request.userChosenAddress = true;
    applyOwnAPIAuth(request.headers, candidate.protocol, candidate.authMode, candidate.apiKey);
    auto response = client.send(request);
    if (!response) {
      ctx.cancel();
      return fail("API 异常：无法连接模型目录");
    }
    const int status = (*response)->status();
    auto body = (*response)->readAtMost(kModelListingBodyLimit);
    response->reset();
    if (!body || status != 200) {
      ctx.cancel();
      return fail(sprintf("API 异常：模型目录返回 %d", status));
    }
    auto decoded = decodePage(*body);
    if (!decoded) {
      ctx.cancel();
      return fail(decoded.error());
    }
    collected.insert(collected.end(), decoded->names.begin(), decoded->names.end());
    if (decoded->nextToken.empty()) break;
    if (!seenTokens.insert(decoded->nextToken).second) {
      ctx.cancel();
      return fail("API 异常：分页循环");
    }
    if (page == kModelListingPages) {
      ctx.cancel();
      return fail("模型目录分页超过限制");
    }
    apiproxy::QueryValues query;
    (void)apiproxy::parseQuery(url->rawQuery, query);
    query[tokenParameter] = {decoded->nextToken};
    url->rawQuery = apiproxy::encodeQuery(query);
  }
  ctx.cancel();

  std::vector<std::string> models;
  std::set<std::string> seen;
  for (auto& name : collected) {
    if (seen.insert(name).second) models.push_back(std::move(name));
  }
  return models;
}

}  // namespace orvane::taskdaemon
