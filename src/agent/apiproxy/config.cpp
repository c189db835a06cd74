#include "agent/apiproxy/config.h"

#include <algorithm>
#include <set>

#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/unicode.h"
#include "agent/net/url.h"
#include "platform/tcp.h"

namespace orvane::apiproxy {
namespace {

std::string_view trim(std::string_view text) { return unicode::trimSpace(text); }

using json::field;
using json::omitEmpty;

constexpr auto kModelMappingRecord = json::record<ModelMapping>(
    "apiproxy.ModelMapping",
    field("kind", &ModelMapping::kind, omitEmpty),
    field("matchType", &ModelMapping::matchType, omitEmpty),
    field("id", &ModelMapping::id),
    field("source", &ModelMapping::source),
    field("target", &ModelMapping::target),
    field("priority", &ModelMapping::priority, omitEmpty));

constexpr auto kProbeConfigRecord = json::record<ProbeConfig>(
    "apiproxy.ProbeConfig",
    field("method", &ProbeConfig::method, omitEmpty),
    field("path", &ProbeConfig::path, omitEmpty),
    field("bodyTemplate", &ProbeConfig::bodyTemplate, omitEmpty),
    field("successStatuses", &ProbeConfig::successStatuses, json::bareListOmitEmpty),
    field("timeoutMs", &ProbeConfig::timeoutMs, omitEmpty));

// Headers and query members: null values are left out of the map.
constexpr json::Options kTextMap{.write = json::Write::omitEmpty, .null = json::Null::dropped};

constexpr auto kProviderRecord = json::record<Provider>(
    "apiproxy.Provider",
    field("id", &Provider::id),
    field("agentId", &Provider::agentId, omitEmpty),
    field("modelType", &Provider::modelType, omitEmpty),
    field("name", &Provider::name),
    field("protocol", &Provider::protocol),
    field("requestProtocol", &Provider::requestProtocol, omitEmpty),
    field("baseUrl", &Provider::baseUrl),
    field("apiKey", &Provider::apiKey),
    field("model", &Provider::model),
    field("enabled", &Provider::enabled),
    field("priority", &Provider::priority),
    field("models", &Provider::models, json::bareListOmitEmpty),
    field("modelPatterns", &Provider::modelPatterns, json::bareListOmitEmpty),
    field("mappings", &Provider::mappings, kModelMappingRecord, json::bareListOmitEmpty),
    field("forceModel", &Provider::forceModel, omitEmpty),
    field("headers", &Provider::headers, kTextMap),
    field("authMode", &Provider::authMode, omitEmpty),
    field("authName", &Provider::authName, omitEmpty),
    field("query", &Provider::query, kTextMap),
    field("probe", &Provider::probe, kProbeConfigRecord, omitEmpty));

constexpr auto kConfigRecord = json::record<Config>(
    "apiproxy.Config",
    field("requireAgentPath", &Config::requireAgentPath, omitEmpty),
    field("listenAddress", &Config::listenAddress),
    field("authToken", &Config::authToken),
    field("providers", &Config::providers, kProviderRecord, json::bareListNullWhenEmpty),
    field("requestTimeoutMs", &Config::requestTimeoutMs, omitEmpty),
    field("probeIntervalMs", &Config::probeIntervalMs, omitEmpty));

bool isLoopbackHost(const std::string& host) { return host == "localhost" || platform::isLoopbackAddress(host); }

}  // namespace

std::chrono::milliseconds Config::timeout() const {
  if (requestTimeoutMs < 250) return std::chrono::seconds(90);
  if (requestTimeoutMs > 600000) return std::chrono::seconds(600);
  return std::chrono::milliseconds(requestTimeoutMs);
}

Status Config::validate() const {
  const std::string_view address = listenAddress.empty() ? kDefaultListenAddress : std::string_view(listenAddress);
  auto hostPort = platform::splitHostPort(address);
  if (!hostPort) return fail(errorf("invalid listen address: %w", hostPort.error()));
  if (!isLoopbackHost(hostPort->host)) return fail("local API proxy must bind to loopback");
  std::map<std::string, std::string, std::less<>> categoryByAgent;
  std::set<std::string, std::less<>> seen;
  for (const Provider& provider : providers) {
    if (!provider.agentId.empty() && !provider.modelType.empty()) {
      const auto [it, inserted] = categoryByAgent.emplace(provider.agentId, provider.modelType);
      if (!inserted && it->second != provider.modelType) {
        return fail(errorf("Agent %q cannot have multiple applied categories", provider.agentId));
      }
      it->second = provider.modelType;
      const bool inexact = std::any_of(provider.models.begin(), provider.models.end(), [](const std::string& m) {
        return m.empty() || m.find('*') != std::string::npos;
      });
      if (!provider.modelPatterns.empty() || inexact) return fail("catalog providers require exact model IDs");
    }
    const std::string_view baseURL = trim(provider.baseUrl);
    if (trim(provider.id).empty() || baseURL.empty()) continue;
    if (!seen.insert(provider.id).second) return fail(errorf("duplicate provider id %q", provider.id));
    const auto url = net::parseURL(baseURL);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() || url->hasUser) {
      return fail(errorf("provider %q has an invalid base URL", provider.id));
    }
  }
  return {};
}

std::vector<Provider> enabledProviders(const std::vector<Provider>& providers) {
  std::vector<Provider> out;
  for (const Provider& p : providers) {
    if (p.enabled && !trim(p.apiKey).empty() && !trim(p.baseUrl).empty()) out.push_back(p);
  }
  std::stable_sort(out.begin(), out.end(), [](const Provider& a, const Provider& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.id < b.id;
  });
  return out;
}

json::Value toJson(const ModelMapping& mapping) { return json::write(kModelMappingRecord, mapping); }
json::Value toJson(const ProbeConfig& probe) { return json::write(kProbeConfigRecord, probe); }
json::Value toJson(const Provider& provider) { return json::write(kProviderRecord, provider); }
json::Value toJson(const Config& config) { return json::write(kConfigRecord, config); }

Result<Config> configFromValue(const json::Value& value) { return json::read(kConfigRecord, value); }

Result<Config> configFromJson(std::string_view text) {
  auto value = json::parseFirst(text.substr(0, kMaxConfigBytes));
  if (!value) return fail(value.error());
  return configFromValue(*value);
}

Result<Config> configFromJsonFd(int fd) {
  auto value = json::readFirst(fd, kMaxConfigBytes);
  if (!value) return fail(value.error());
  return configFromValue(*value);
}

}  // namespace orvane::apiproxy
