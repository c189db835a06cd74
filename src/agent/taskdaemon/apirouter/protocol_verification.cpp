#include "agent/taskdaemon/apirouter/protocol_verification.h"

#include <optional>

#include "agent/net/url.h"
#include "common/gofmt.h"
#include "common/json.h"

namespace orvane::taskdaemon {
namespace {

constexpr std::string_view kChat = "openai-chat";
constexpr std::string_view kResponses = "openai-responses";
constexpr std::string_view kMessages = "anthropic-messages";
constexpr std::string_view kGemini = "gemini-generate-content";
constexpr std::string_view kPrompt = "Reply OK.";

// The path after the base URL's path, and the JSON body.
std::optional<std::pair<std::string, json::Value>> protocolCall(std::string_view protocol, std::string_view model) {
  if (protocol == kChat || protocol == kMessages) {
    return std::pair{std::string(protocol == kChat ? "/v1/chat/completions" : "/v1/messages"),
                     json::Value{{"model", model},
                                 {"messages", json::Value::array({{{"role", "user"}, {"content", kPrompt}}})},
                                 {"max_tokens", 16},
                                 {"stream", false}}};
  }
  if (protocol == kResponses) {
    return std::pair{std::string("/v1/responses"),
                     json::Value{{"model", model},
                                 {"input", kPrompt},
                                 {"max_output_tokens", 16},
                                 {"stream", false},
                                 {"store", false}}};
  }
  if (protocol == kGemini) {
    json::Value body = json::Value::object();
    body["contents"] = json::Value::array({{{"parts", json::Value::array({{{"text", kPrompt}}})}}});
    body["generationConfig"] = {{"maxOutputTokens", 16}};
    return std::pair{"/v1beta/models/" + net::pathEscape(model) + ":generateContent", std::move(body)};
  }
  return std::nullopt;
}

// A base path ending in the version the protocol path starts with is not
// repeated.
std::string joinVersionedPath(std::string_view basePath, std::string_view protocolPath) {
  for (const std::string_view version : {std::string_view("/v1"), std::string_view("/v1beta")}) {
    if (basePath.ends_with(version) && protocolPath.starts_with(std::string(version) + "/")) {
      protocolPath.remove_prefix(version.size());
      break;
    }
  }
  return std::string(basePath) + std::string(protocolPath);
}

bool isArray(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_array();
}

bool nonEmptyArray(const json::Value& object, const char* key) {
  return isArray(object, key) && !object.find(key)->empty();
}

bool textIs(const json::Value& object, const char* key, std::string_view want) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get<std::string>() == want;
}

}  // namespace

std::string_view routeProtocolName(std::string_view protocol) {
  if (protocol == kResponses) return "OpenAI Responses";
  if (protocol == kMessages) return "Anthropic Messages";
  if (protocol == kGemini) return "Gemini generateContent";
  return "OpenAI Chat Completions";
}

void applyOwnAPIAuth(net::Headers& headers, std::string_view protocol, std::string_view authMode,
                     const std::string& key) {
  if (protocol == kMessages) {
    headers.set("x-api-key", key);
    headers.set("anthropic-version", "2023-06-01");
  } else if (protocol == kGemini) {
    headers.set("x-goog-api-key", key);
  } else {
    headers.set("Authorization", "Bearer " + key);
  }
  if (authMode == "bearer") {
    headers.remove("x-api-key");
    headers.set("Authorization", "Bearer " + key);
  }
}

Result<ProtocolRequest> routeProtocolRequest(const routingplan::Candidate& candidate, std::string_view model) {
  auto call = protocolCall(candidate.protocol, model);
  if (!call) return fail("不支持的 API 协议");
  auto url = net::parseURL(candidate.baseUrl);
  if (!url || url->host.empty() || (url->scheme != "http" && url->scheme != "https")) return fail("API 地址无效");
  std::string_view basePath = url->rawPath;
  while (basePath.ends_with('/')) basePath.remove_suffix(1);
  url->rawPath = joinVersionedPath(basePath, call->first);

  ProtocolRequest out;
  out.body = json::marshal(call->second);
  out.request.method = "POST";
  out.request.url = net::formatURL(*url);
  out.request.headers.set("Content-Type", "application/json");
  applyOwnAPIAuth(out.request.headers, candidate.protocol, candidate.authMode, candidate.apiKey);
  out.request.userChosenAddress = true;
  out.request.followRedirects = false;
  return out;
}

bool validRouteProtocolResponse(std::string_view protocol, std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value& answer = *parsed;
  if (const auto error = answer.find("error"); error != answer.end() && !error->is_null()) return false;
  if (protocol == kResponses) {
    return textIs(answer, "object", "response") &&
           (textIs(answer, "status", "completed") || textIs(answer, "status", "incomplete")) &&
           isArray(answer, "output");
  }
  if (protocol == kMessages) {
    return textIs(answer, "type", "message") && textIs(answer, "role", "assistant") && isArray(answer, "content");
  }
  if (protocol == kGemini) return nonEmptyArray(answer, "candidates");
  return textIs(answer, "object", "chat.completion") && nonEmptyArray(answer, "choices");
}

Error routeProtocolHTTPError(std::string_view protocol, int status) {
  const char* reason = "上游拒绝请求，请检查地址及该 Agent 所需协议";
  if (status == 401) reason = "密钥无效或认证方式不匹配";
  else if (status == 403) reason = "上游拒绝访问，请检查权限或上游访问限制";
  else if (status == 404 || status == 405) reason = "接口路径不可用或模型不存在，请确认该地址支持此协议";
  else if (status == 429) reason = "上游限流或额度不足，请稍后重试";
  else if (status >= 500) reason = "上游服务异常，尚未确认协议兼容性，请稍后重试";
  else if (status >= 300 && status <= 399) reason = "接口发生重定向，请填写最终 API 地址";
  else if (status == 400 || status == 422) reason = "上游未接受最小对话请求，请确认模型和协议支持情况";
  return Error(sprintf("%s 协议验证失败（HTTP %d）：%s", routeProtocolName(protocol), status, reason));
}

Result<std::string> verifyRouteProtocol(net::HttpClient& client, const routingplan::Candidate& candidate,
                                        std::chrono::milliseconds limit) {
  const std::string_view name = routeProtocolName(candidate.protocol);
  const Context ctx = Context::withTimeout(Context::background(), limit);
  std::optional<Error> remembered;
  const std::size_t tries = std::min(candidate.models.size(), kProtocolCheckModels);
  for (std::size_t i = 0; i < tries; ++i) {
    const std::string& model = candidate.models[i];
    auto built = routeProtocolRequest(candidate, model);
    if (!built) {
      ctx.cancel();
      return fail(built.error());
    }
    built->request.body = built->body;
    built->request.ctx = ctx;
    built->request.timeout = std::chrono::milliseconds(0);
    auto response = client.send(built->request);
    if (!response) {
      const bool timedOut = ctx.err().has_value();
      ctx.cancel();
      if (timedOut) return fail(sprintf("%s 协议验证超时，请检查网络或上游服务；尚未确认兼容性", name));
      return fail(sprintf("%s 协议验证无法连接，请检查 API 地址和网络", name));
    }
    auto body = (*response)->readAtMost(kProtocolCheckBodyLimit + 1);
    const int status = (*response)->status();
    response->reset();
    if (!body || body->size() > kProtocolCheckBodyLimit) {
      ctx.cancel();
      return fail(sprintf("%s 协议验证失败：响应不完整或过大", name));
    }
    if (status >= 200 && status <= 299) {
      ctx.cancel();
      if (validRouteProtocolResponse(candidate.protocol, *body)) return model;
      return fail(sprintf("%s 协议验证失败：接口返回成功状态，但响应格式不符合该协议", name));
    }
    Error error = routeProtocolHTTPError(candidate.protocol, status);
    if (status != 400 && status != 404 && status != 422) {
      ctx.cancel();
      return fail(std::move(error));
    }
    remembered = std::move(error);
  }
  ctx.cancel();
  if (remembered) return fail(std::move(*remembered));
  return fail("协议验证失败：模型目录为空");
}

}  // namespace orvane::taskdaemon
