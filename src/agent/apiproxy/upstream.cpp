#include "agent/apiproxy/upstream.h"

#include <array>

#include "agent/net/url.h"
#include "common/unicode.h"

namespace orvane::apiproxy {
namespace {

std::string lowerTrimmed(std::string_view text) {
  std::string out(unicode::trimSpace(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimRight(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string_view trimLeft(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

void setQuery(QueryValues& query, const std::string& name, std::string value) {
  query[name] = std::vector<std::string>{std::move(value)};
}

void applyDefaultCredential(UpstreamRequest& request, std::string_view protocol, const std::string& key) {
  if (protocol.starts_with("anthropic")) {
    request.headers.set("X-Api-Key", key);
    if (request.headers.get("anthropic-version").empty()) request.headers.set("Anthropic-Version", "2023-06-01");
  } else if (protocol.starts_with("gemini")) {
    setQuery(request.query, "key", key);
  } else {
    request.headers.set("Authorization", "Bearer " + key);
  }
}

}  // namespace

bool parseQuery(std::string_view rawQuery, QueryValues& out) {
  bool ok = true;
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    const std::string_view part = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (part.find(';') != std::string_view::npos) {
      ok = false;
      continue;
    }
    if (part.empty()) continue;
    const auto eq = part.find('=');
    std::string key;
    std::string value;
    if (!net::queryUnescape(part.substr(0, eq), key) ||
        !net::queryUnescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), value)) {
      ok = false;
      continue;
    }
    out[key].push_back(std::move(value));
  }
  return ok;
}

std::string encodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    const std::string key = net::queryEscape(name);
    for (const auto& value : list) {
      if (!out.empty()) out.push_back('&');
      out.append(key).append("=").append(net::queryEscape(value));
    }
  }
  return out;
}

std::string UpstreamRequest::url() const {
  std::string out = origin + rawPath;
  if (!query.empty()) out.append("?").append(encodeQuery(query));
  return out;
}

bool shouldForwardHeader(std::string_view name) {
  static constexpr std::array kBlocked{
      std::string_view("host"),          std::string_view("connection"),     std::string_view("content-length"),
      std::string_view("authorization"), std::string_view("x-api-key"),      std::string_view("x-goog-api-key"),
      std::string_view("x-orvane-proxy-token"),
  };
  for (const auto blocked : kBlocked) {
    if (net::equalFoldASCII(name, blocked)) return false;
  }
  return true;
}

bool shouldCopyResponseHeader(std::string_view name) {
  return !net::equalFoldASCII(name, "connection") && !net::equalFoldASCII(name, "content-length") &&
         !net::equalFoldASCII(name, "content-encoding") && !net::equalFoldASCII(name, "transfer-encoding");
}

std::string joinUpstreamPath(std::string_view basePath, std::string_view routedPath) {
  std::string_view routed = routedPath.empty() ? std::string_view("/") : routedPath;
  if (basePath.ends_with("/v1") && routed.starts_with("/v1/")) routed.remove_prefix(3);
  if (basePath.ends_with("/v1beta") && routed.starts_with("/v1beta/")) routed.remove_prefix(7);
  std::string out(trimRight(basePath, '/'));
  out.push_back('/');
  out.append(trimLeft(routed, '/'));
  return out;
}

Result<UpstreamRequest> buildUpstreamRequest(const Provider& provider, std::string_view method,
                                             std::string_view routedPath, std::string_view rawQuery,
                                             const net::Headers& agentHeaders) {
  auto base = net::parseURL(trimRight(provider.baseUrl, '/'));
  if (!base) return fail(base.error());
  UpstreamRequest request;
  request.method = std::string(method);
  request.origin = base->scheme + "://" + base->host + (base->port.empty() ? "" : ":" + base->port);
  request.rawPath = joinUpstreamPath(base->rawPath, routedPath);
  parseQuery(base->rawQuery, request.query);
  QueryValues agentQuery;
  if (parseQuery(rawQuery, agentQuery)) {
    for (auto& [name, values] : agentQuery) setQuery(request.query, name, std::move(values.back()));
  }
  for (const auto& [name, value] : provider.query) {
    if (!unicode::trimSpace(name).empty()) setQuery(request.query, name, value);
  }
  for (const net::HeaderField& field : agentHeaders.fields()) {
    // Framing headers belong to each hop; the client writes its own.
    if (!shouldForwardHeader(field.name) || net::equalFoldASCII(field.name, "transfer-encoding") ||
        net::equalFoldASCII(field.name, "expect")) {
      continue;
    }
    request.headers.add(net::canonicalHeaderKey(field.name), field.value);
  }
  request.headers.remove("Accept-Encoding");
  for (const auto& [name, value] : provider.headers) {
    if (!name.empty() && shouldForwardHeader(name)) request.headers.set(name, value);
  }
  applyProviderAuth(request, provider);
  return request;
}

void applyProviderAuth(UpstreamRequest& request, const Provider& provider) {
  const std::string mode = lowerTrimmed(provider.authMode);
  const std::string name(unicode::trimSpace(provider.authName));
  const std::string& key = provider.apiKey;
  if (mode == "request") {
    const std::string_view path = request.rawPath;
    std::string_view protocol = "openai";
    if (path.find("/models/") != std::string_view::npos && path.find("Content") != std::string_view::npos) {
      protocol = "gemini";
    } else if (path.ends_with("/messages") || path.find("/messages/") != std::string_view::npos) {
      protocol = "anthropic";
    }
    applyDefaultCredential(request, protocol, key);
  } else if (mode == "none" || mode == "anonymous") {
  } else if (mode == "query" || mode == "query-param" || mode == "query_parameter") {
    setQuery(request.query, name.empty() ? "key" : name, key);
  } else if (mode == "apikey" || mode == "api-key" || mode == "api_key" || mode == "x-api-key" ||
             mode == "x_api_key") {
    request.headers.set(name.empty() ? "x-api-key" : name, key);
  } else if (mode == "bearer") {
    const std::string header = name.empty() ? "Authorization" : name;
    request.headers.set(header, net::equalFoldASCII(header, "authorization") ? "Bearer " + key : key);
  } else {
    applyDefaultCredential(request, lowerTrimmed(provider.protocol), key);
  }
}

}  // namespace orvane::apiproxy
