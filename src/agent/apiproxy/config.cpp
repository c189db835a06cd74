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

using json::Fields;
using json::intItem;
using json::stringItem;

// Headers and query members: null values are left out of the map.
Status readTextMap(const json::Value& object, std::string_view key, std::map<std::string, std::string>& out) {
  const json::Value* items = json::member(object, key);
  if (items == nullptr || items->is_null()) return {};
  if (!items->is_object()) return fail(json::typeError(*items, "map[string]string"));
  for (const auto& [name, value] : items->items()) {
    if (value.is_null()) continue;
    if (!value.is_string()) return fail(json::typeError(value, "string"));
    out[name] = value.get<std::string>();
  }
  return {};
}

Result<ModelMapping> mappingFromValue(const json::Value& value) {
  ModelMapping mapping;
  if (value.is_null()) return mapping;
  if (!value.is_object()) return fail(json::typeError(value, "apiproxy.ModelMapping"));
  Fields f{value, {}};
  f.text("kind", mapping.Kind);
  f.text("matchType", mapping.MatchType);
  f.text("id", mapping.ID);
  f.text("source", mapping.Source);
  f.text("target", mapping.Target);
  f.integer("priority", mapping.Priority);
  if (f.error) return fail(*f.error);
  return mapping;
}

Result<ProbeConfig> probeFromValue(const json::Value& value) {
  ProbeConfig probe;
  if (!value.is_object()) return fail(json::typeError(value, "apiproxy.ProbeConfig"));
  Fields f{value, {}};
  f.text("method", probe.Method);
  f.text("path", probe.Path);
  f.text("bodyTemplate", probe.BodyTemplate);
  f.list("successStatuses", probe.SuccessStatuses, intItem);
  f.integer("timeoutMs", probe.TimeoutMS);
  if (f.error) return fail(*f.error);
  return probe;
}

Result<Provider> providerFromValue(const json::Value& value) {
  Provider p;
  if (value.is_null()) return p;
  if (!value.is_object()) return fail(json::typeError(value, "apiproxy.Provider"));
  Fields f{value, {}};
  f.text("id", p.ID);
  f.text("agentId", p.AgentID);
  f.text("modelType", p.ModelType);
  f.text("name", p.Name);
  f.text("protocol", p.Protocol);
  f.text("requestProtocol", p.RequestProtocol);
  f.text("baseUrl", p.BaseURL);
  f.text("apiKey", p.APIKey);
  f.text("model", p.Model);
  f.flag("enabled", p.Enabled);
  f.integer("priority", p.Priority);
  f.list("models", p.Models, stringItem);
  f.list("modelPatterns", p.ModelPatterns, stringItem);
  f.list("mappings", p.Mappings, mappingFromValue);
  f.flag("forceModel", p.ForceModel);
  f.keep(readTextMap(value, "headers", p.Headers));
  f.text("authMode", p.AuthMode);
  f.text("authName", p.AuthName);
  f.keep(readTextMap(value, "query", p.Query));
  if (const json::Value* probe = json::member(value, "probe"); probe != nullptr && !probe->is_null()) {
    auto decoded = probeFromValue(*probe);
    if (!decoded) f.keep(decoded.error());
    else p.Probe = std::move(*decoded);
  }
  if (f.error) return fail(*f.error);
  return p;
}

json::Value textList(const std::vector<std::string>& items) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

json::Value textMap(const std::map<std::string, std::string>& items) {
  json::Value out = json::Value::object();
  for (const auto& [name, value] : items) out[name] = value;
  return out;
}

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

json::Value toJson(const ModelMapping& mapping) {
  json::Value out = json::Value::object();
  json::putIfNotEmpty(out, "kind", mapping.Kind);
  json::putIfNotEmpty(out, "matchType", mapping.MatchType);
  out["id"] = mapping.ID;
  out["source"] = mapping.Source;
  out["target"] = mapping.Target;
  json::putIfNotEmpty(out, "priority", mapping.Priority);
  return out;
}

json::Value toJson(const ProbeConfig& probe) {
  json::Value out = json::Value::object();
  json::putIfNotEmpty(out, "method", probe.Method);
  json::putIfNotEmpty(out, "path", probe.Path);
  json::putIfNotEmpty(out, "bodyTemplate", probe.BodyTemplate);
  if (!probe.SuccessStatuses.empty()) out["successStatuses"] = probe.SuccessStatuses;
  json::putIfNotEmpty(out, "timeoutMs", probe.TimeoutMS);
  return out;
}

json::Value toJson(const Provider& p) {
  json::Value out = json::Value::object();
  out["id"] = p.ID;
  json::putIfNotEmpty(out, "agentId", p.AgentID);
  json::putIfNotEmpty(out, "modelType", p.ModelType);
  out["name"] = p.Name;
  out["protocol"] = p.Protocol;
  json::putIfNotEmpty(out, "requestProtocol", p.RequestProtocol);
  out["baseUrl"] = p.BaseURL;
  out["apiKey"] = p.APIKey;
  out["model"] = p.Model;
  out["enabled"] = p.Enabled;
  out["priority"] = p.Priority;
  if (!p.Models.empty()) out["models"] = textList(p.Models);
  if (!p.ModelPatterns.empty()) out["modelPatterns"] = textList(p.ModelPatterns);
  if (!p.Mappings.empty()) {
    json::Value mappings = json::Value::array();
    for (const auto& m : p.Mappings) mappings.push_back(toJson(m));
    out["mappings"] = std::move(mappings);
  }
  json::putIfNotEmpty(out, "forceModel", p.ForceModel);
  if (!p.Headers.empty()) out["headers"] = textMap(p.Headers);
  json::putIfNotEmpty(out, "authMode", p.AuthMode);
  json::putIfNotEmpty(out, "authName", p.AuthName);
  if (!p.Query.empty()) out["query"] = textMap(p.Query);
  if (p.Probe) out["probe"] = toJson(*p.Probe);
  return out;
}

json::Value toJson(const Config& config) {
  json::Value out = json::Value::object();
  json::putIfNotEmpty(out, "requireAgentPath", config.RequireAgentPath);
  out["listenAddress"] = config.ListenAddress;
  out["authToken"] = config.AuthToken;
  json::Value providers = json::Value::array();
  for (const auto& p : config.Providers) providers.push_back(toJson(p));
  out["providers"] = config.Providers.empty() ? json::Value() : std::move(providers);
  json::putIfNotEmpty(out, "requestTimeoutMs", config.RequestTimeoutMS);
  json::putIfNotEmpty(out, "probeIntervalMs", config.ProbeIntervalMS);
  return out;
}

Result<Config> configFromValue(const json::Value& value) {
  Config config;
  if (value.is_null()) return config;
  if (!value.is_object()) return fail(json::typeError(value, "apiproxy.Config"));
  Fields f{value, {}};
  f.flag("requireAgentPath", config.RequireAgentPath);
  f.text("listenAddress", config.ListenAddress);
  f.text("authToken", config.AuthToken);
  f.list("providers", config.Providers, providerFromValue);
  f.integer("requestTimeoutMs", config.RequestTimeoutMS);
  f.integer("probeIntervalMs", config.ProbeIntervalMS);
  if (f.error) return fail(*f.error);
  return config;
}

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
