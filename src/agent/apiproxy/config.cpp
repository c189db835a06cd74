#include "agent/apiproxy/config.h"

#include <algorithm>
#include <set>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "platform/tcp.h"

namespace orvane::apiproxy {
namespace {

std::string_view trim(std::string_view text) { return unicode::trimSpace(text); }

using json::field;
using json::omitEmpty;

constexpr auto kModelMappingRecord = json::record<ModelMapping>(
    "apiproxy.ModelMapping",
    field("kind", &ModelMapping::Kind, omitEmpty),
    field("matchType", &ModelMapping::MatchType, omitEmpty),
    field("id", &ModelMapping::ID),
    field("source", &ModelMapping::Source),
    field("target", &ModelMapping::Target),
    field("priority", &ModelMapping::Priority, omitEmpty));

constexpr auto kProbeConfigRecord = json::record<ProbeConfig>(
    "apiproxy.ProbeConfig",
    field("method", &ProbeConfig::Method, omitEmpty),
    field("path", &ProbeConfig::Path, omitEmpty),
    field("bodyTemplate", &ProbeConfig::BodyTemplate, omitEmpty),
    field("successStatuses", &ProbeConfig::SuccessStatuses, json::bareListOmitEmpty),
    field("timeoutMs", &ProbeConfig::TimeoutMS, omitEmpty));

// Headers and query members: null values are left out of the map.
constexpr json::Options kTextMap{.write = json::Write::omitEmpty, .null = json::Null::dropped};

constexpr auto kProviderRecord = json::record<Provider>(
    "apiproxy.Provider",
    field("id", &Provider::ID),
    field("agentId", &Provider::AgentID, omitEmpty),
    field("modelType", &Provider::ModelType, omitEmpty),
    field("name", &Provider::Name),
    field("protocol", &Provider::Protocol),
    field("requestProtocol", &Provider::RequestProtocol, omitEmpty),
    field("baseUrl", &Provider::BaseURL),
    field("apiKey", &Provider::APIKey),
    field("model", &Provider::Model),
    field("enabled", &Provider::Enabled),
    field("priority", &Provider::Priority),
    field("models", &Provider::Models, json::bareListOmitEmpty),
    field("modelPatterns", &Provider::ModelPatterns, json::bareListOmitEmpty),
    field("mappings", &Provider::Mappings, kModelMappingRecord, json::bareListOmitEmpty),
    field("forceModel", &Provider::ForceModel, omitEmpty),
    field("headers", &Provider::Headers, kTextMap),
    field("authMode", &Provider::AuthMode, omitEmpty),
    field("authName", &Provider::AuthName, omitEmpty),
    field("query", &Provider::Query, kTextMap),
    field("probe", &Provider::Probe, kProbeConfigRecord, omitEmpty));

constexpr auto kConfigRecord = json::record<Config>(
    "apiproxy.Config",
    field("requireAgentPath", &Config::RequireAgentPath, omitEmpty),
    field("listenAddress", &Config::ListenAddress),
    field("authToken", &Config::AuthToken),
    field("providers", &Config::Providers, kProviderRecord, json::bareListNullWhenEmpty),
    field("requestTimeoutMs", &Config::RequestTimeoutMS, omitEmpty),
    field("probeIntervalMs", &Config::ProbeIntervalMS, omitEmpty));

bool isLoopbackHost(const std::string& host) { return host == "localhost" || platform::isLoopbackAddress(host); }

bool unhex(char c, int& out) {
  if (c >= '0' && c <= '9') out = c - '0';
  else if (c >= 'a' && c <= 'f') out = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') out = c - 'A' + 10;
  else return false;
  return true;
}

}  // namespace

std::chrono::milliseconds Config::timeout() const {
  if (RequestTimeoutMS < 250) return std::chrono::seconds(90);
  if (RequestTimeoutMS > 600000) return std::chrono::seconds(600);
  return std::chrono::milliseconds(RequestTimeoutMS);
}

Result<HostPort> splitHostPort(std::string_view hostport) {
  const auto addrError = [&](std::string_view why) {
    return fail(sprintf("address %s: %s", hostport, why));
  };
  const auto i = hostport.rfind(':');
  if (i == std::string_view::npos) return addrError("missing port in address");
  std::size_t j = 0;
  std::size_t k = 0;
  std::string_view host;
  if (!hostport.empty() && hostport[0] == '[') {
    const auto end = hostport.find(']');
    if (end == std::string_view::npos) return addrError("missing ']' in address");
    if (end + 1 == hostport.size()) return addrError("missing port in address");
    if (end + 1 != i) {
      if (hostport[end + 1] == ':') return addrError("too many colons in address");
      return addrError("missing port in address");
    }
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, i);
    if (host.find(':') != std::string_view::npos) return addrError("too many colons in address");
  }
  if (hostport.substr(j).find('[') != std::string_view::npos) return addrError("unexpected '[' in address");
  if (hostport.substr(k).find(']') != std::string_view::npos) return addrError("unexpected ']' in address");
  return HostPort{std::string(host), std::string(hostport.substr(i + 1))};
}

Result<ParsedURL> parseURL(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(sprintf("parse %q: net/url: invalid control character in URL", text));
    }
  }
  ParsedURL url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail(sprintf("parse %q: missing protocol scheme", text));
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
    if (!ok) return fail(sprintf("parse %q: first path segment in URL cannot contain colon", text));
    url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string_view rest = text.substr(colon + 3);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.hasUser = true;
    url.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view hostPart = authority;
  if (!authority.empty() && authority[0] == '[') {
    const auto end = authority.find(']');
    if (end == std::string_view::npos) return fail(sprintf("parse %q: missing ']' in host", text));
    hostPart = authority.substr(0, end + 1);
    const std::string_view after = authority.substr(end + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail(sprintf("parse %q: invalid port %q after host", text, after));
      url.port = std::string(after.substr(1));
    }
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    hostPart = authority.substr(0, c);
    url.port = std::string(authority.substr(c + 1));
  }
  for (const char c : url.port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return fail(sprintf("parse %q: invalid port %q after host", text, ":" + url.port));
    }
  }
  for (const char c : hostPart) {
    if (c == ' ' || c == '%' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
        c == '\\' || c == '^' || c == '`') {
      return fail(sprintf("parse %q: invalid character %q in host name", text, std::string(1, c)));
    }
  }
  url.host = std::string(hostPart);
  // The path: percent escapes must be well formed; bytes that need escaping
  // are escaped so the raw form can go on the wire.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c == '%') {
      int hi = 0;
      int lo = 0;
      if (i + 2 >= path.size() || !unhex(path[i + 1], hi) || !unhex(path[i + 2], lo)) {
        return fail(sprintf("parse %q: invalid URL escape %q", text, std::string(path.substr(i, 3))));
      }
      url.path.push_back(static_cast<char>(hi * 16 + lo));
      url.rawPath.append(path.substr(i, 3));
      i += 2;
      continue;
    }
    url.path.push_back(static_cast<char>(c));
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      url.rawPath.push_back('%');
      url.rawPath.push_back(kHex[c >> 4]);
      url.rawPath.push_back(kHex[c & 15]);
    } else {
      url.rawPath.push_back(static_cast<char>(c));
    }
  }
  return url;
}

Status Config::validate() const {
  const std::string_view address = ListenAddress.empty() ? kDefaultListenAddress : std::string_view(ListenAddress);
  auto hostPort = splitHostPort(address);
  if (!hostPort) return fail(errorf("invalid listen address: %w", hostPort.error()));
  if (!isLoopbackHost(hostPort->host)) return fail("local API proxy must bind to loopback");
  std::map<std::string, std::string, std::less<>> categoryByAgent;
  std::set<std::string, std::less<>> seen;
  for (const Provider& provider : Providers) {
    if (!provider.AgentID.empty() && !provider.ModelType.empty()) {
      const auto [it, inserted] = categoryByAgent.emplace(provider.AgentID, provider.ModelType);
      if (!inserted && it->second != provider.ModelType) {
        return fail(errorf("Agent %q cannot have multiple applied categories", provider.AgentID));
      }
      it->second = provider.ModelType;
      const bool inexact = std::any_of(provider.Models.begin(), provider.Models.end(), [](const std::string& m) {
        return m.empty() || m.find('*') != std::string::npos;
      });
      if (!provider.ModelPatterns.empty() || inexact) return fail("catalog providers require exact model IDs");
    }
    const std::string_view baseURL = trim(provider.BaseURL);
    if (trim(provider.ID).empty() || baseURL.empty()) continue;
    if (!seen.insert(provider.ID).second) return fail(errorf("duplicate provider id %q", provider.ID));
    const auto url = parseURL(baseURL);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() || url->hasUser) {
      return fail(errorf("provider %q has an invalid base URL", provider.ID));
    }
  }
  return {};
}

std::vector<Provider> enabledProviders(const std::vector<Provider>& providers) {
  std::vector<Provider> out;
  for (const Provider& p : providers) {
    if (p.Enabled && !trim(p.APIKey).empty() && !trim(p.BaseURL).empty()) out.push_back(p);
  }
  std::stable_sort(out.begin(), out.end(), [](const Provider& a, const Provider& b) {
    if (a.Priority != b.Priority) return a.Priority < b.Priority;
    return a.ID < b.ID;
  });
  return out;
}

json::Value toJson(const ModelMapping& mapping) { return json::write(kModelMappingRecord, mapping); }
json::Value toJson(const ProbeConfig& probe) { return json::write(kProbeConfigRecord, probe); }
json::Value toJson(const Provider& provider) { return json::write(kProviderRecord, provider); }
json::Value toJson(const Config& config) { return json::write(kConfigRecord, config); }

Result<Config> configFromValue(const json::Value& value) { return json::read(kConfigRecord, value); }

Result<Config> ConfigFromJSON(std::string_view text) {
  auto value = json::parseFirst(text.substr(0, kMaxConfigBytes));
  if (!value) return fail(value.error());
  return configFromValue(*value);
}

Result<Config> ConfigFromJSONFd(int fd) {
  auto value = json::readFirst(fd, kMaxConfigBytes);
  if (!value) return fail(value.error());
  return configFromValue(*value);
}

}  // namespace orvane::apiproxy
