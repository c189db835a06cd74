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

}  // namespace

std::chrono::milliseconds Config::timeout() const {
  if (RequestTimeoutMS < 250) return std::chrono::seconds(90);
  if (RequestTimeoutMS > 600000) return std::chrono::seconds(600);
  return std::chrono::milliseconds(RequestTimeoutMS);
}

Status Config::validate() const {
  const std::string_view address = ListenAddress.empty() ? kDefaultListenAddress : std::string_view(ListenAddress);
  auto hostPort = platform::splitHostPort(address);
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
    const auto url = net::parseURL(baseURL);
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
