#include "agent/platformclient/runtime_config.h"

#include <map>
#include <set>

#include "agent/net/http_types.h"
#include "agent/platformclient/cache_paths.h"
#include "agent/platformclient/client.h"
#include "common/gofmt.h"
#include "common/unicode.h"
#include "platform/files.h"

namespace orvane::platformclient {
namespace {

constexpr std::int64_t kRuntimeSchema = 1;

std::string_view withoutWeakPrefix(std::string_view tag) {
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

// The form-encoded query, keys in byte order, empty values left out.
std::string runtimeQuery(const RuntimeConfigQuery& query) {
  const RuntimeConfigTarget target = query.target.value_or(RuntimeConfigTarget{});
  const std::map<std::string, std::string> values{
      {"platform", query.platform},           {"osVersion", query.osVersion},
      {"agentVersion", query.agentVersion},   {"arch", query.architecture},
      {"nodeVersion", query.versions.nodeVersion}, {"npmVersion", query.versions.npmVersion},
      {"apiPlatformId", target.apiPlatformId}, {"groupId", target.groupId},
      {"modelId", target.modelId}};
  std::string encoded;
  for (const auto& [key, value] : values) {
    if (value.empty()) continue;
    if (!encoded.empty()) encoded += '&';
    encoded += net::queryEscape(key) + "=" + net::queryEscape(value);
  }
  return encoded;
}

}  // namespace

Status validateRuntimeSnapshot(std::string_view agentId, std::string_view platform, const RuntimeConfig& config) {
  if (config.agentId != agentId || config.platform != platform || !config.effectiveConfig ||
      config.workflows.empty()) {
    return fail("Agent library snapshot is incomplete or does not match this device");
  }
  std::set<std::string, std::less<>> scripts;
  for (const RuntimeScript& script : config.scripts) {
    if (script.scriptId.empty() || unicode::trimSpace(script.content).empty() || script.interpreter.empty()) {
      return fail("Agent library contains an incomplete script");
    }
    scripts.insert(script.scriptId);
  }
  for (const RuntimeWorkflow& workflow : config.workflows) {
    std::set<std::string, std::less<>> actions;
    for (const RuntimeAction& action : workflow.actions) {
      actions.insert(action.actionId);
      for (const RuntimeActionMethod& method : action.methods) {
        if (!scripts.contains(method.scriptId)) return fail("Agent library references a missing script");
      }
    }
    for (const RuntimeWorkflowStep& step : workflow.steps) {
      if (!actions.contains(step.actionId)) return fail("Agent library references a missing action");
    }
  }
  return {};
}

std::string runtimeRequestVariant(const RuntimeConfigQuery& query) {
  const RuntimeConfigTarget target = query.target.value_or(RuntimeConfigTarget{});
  const json::Value variant = json::Value::array(
      {query.osVersion, query.agentVersion, query.architecture,
       json::Value{{"NodeVersion", query.versions.nodeVersion}, {"NPMVersion", query.versions.npmVersion}},
       json::Value{{"APIPlatformID", target.apiPlatformId}, {"GroupID", target.groupId}, {"ModelID", target.modelId}}});
  return json::marshal(variant);
}

Status writeRuntimeConfigEnvelope(const std::string& path, const RuntimeConfigEnvelope& envelope) {
  const RuntimeConfig& config = envelope.config;
  if (path.empty() || config.agentId.empty() || config.platform.empty() || !config.effectiveConfig) {
    return fail("runtime config cache input is incomplete");
  }
  if (auto valid = validateRuntimeSnapshot(config.agentId, config.platform, config); !valid) return valid;
  json::Value value{{"schemaVersion", envelope.schemaVersion}, {"config", toJson(config)}};
  json::putIfNotEmpty(value, "etag", envelope.etag);
  json::putIfNotEmpty(value, "variant", envelope.variant);
  const std::filesystem::path file(path);
  if (auto made = platform::ensureDir(file.parent_path(), 0700); !made) return made;
  return platform::writeFileAtomic(file, json::marshal(value), 0600);
}

Result<RuntimeConfigEnvelope> readRuntimeConfigEnvelope(const std::string& path, std::string_view agentId,
                                                        std::string_view platform) {
  if (path.empty()) return fail("runtime config cache path is empty");
  auto data = platform::readFile(path);
  if (!data) return fail(data.error());
  auto value = json::parse(*data);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail(json::typeError(*value, "platformclient.runtimeConfigCacheEnvelope"));
  RuntimeConfigEnvelope envelope;
  auto schema = json::intMember(*value, "schemaVersion", INT64_MIN, INT64_MAX);
  if (!schema) return fail(schema.error());
  envelope.schemaVersion = schema->value_or(0);
  if (const json::Value* config = json::member(*value, "config"); config != nullptr && !config->is_null()) {
    auto decoded = decodeRuntimeConfig(*config);
    if (!decoded) return fail(decoded.error());
    envelope.config = std::move(*decoded);
  }
  auto etag = json::stringMember(*value, "etag");
  if (!etag) return fail(etag.error());
  envelope.etag = etag->value_or("");
  auto variant = json::stringMember(*value, "variant");
  if (!variant) return fail(variant.error());
  envelope.variant = variant->value_or("");
  if (envelope.schemaVersion != kRuntimeSchema) return fail("runtime config cache schema is unsupported");
  if (auto valid = validateRuntimeSnapshot(agentId, platform, envelope.config); !valid) return fail(valid.error());
  return envelope;
}

Result<RuntimeConfig> readRuntimeConfigCache(const std::string& path, std::string_view agentId,
                                             std::string_view platform) {
  auto envelope = readRuntimeConfigEnvelope(path, agentId, platform);
  if (!envelope) return fail(envelope.error());
  return std::move(envelope->config);
}

Result<Client::ConditionalAnswer> Client::getRuntimeConfigConditional(const Context& ctx,
                                                                      const RuntimeConfigQuery& query,
                                                                      std::string_view cachedETag) {
  PlatformRequest request;
  request.path = "/v1/agents/" + net::pathEscape(query.agentId) + "/runtime-config";
  request.bearer = bearer_;
  if (const std::string encoded = runtimeQuery(query); !encoded.empty()) request.path += "?" + encoded;
  if (!cachedETag.empty()) request.headers.emplace_back("If-None-Match", std::string(cachedETag));
  net::Headers headers;
  request.headerSink = &headers;
  auto answer = doJSONResponse(ctx, request);
  if (!answer && answer.error().is(errNotModified())) {
    ConditionalAnswer notModified;
    notModified.etag = std::string(headers.get("ETag"));
    notModified.notModified = true;
    return notModified;
  }
  if (!answer) return fail(answer.error());
  RuntimeConfig config;
  if (!answer->is_null()) {
    auto decoded = decodeRuntimeConfig(*answer);
    if (!decoded) return fail(errorf("decode platform API response: %w", decoded.error()));
    config = std::move(*decoded);
  }
  if (unicode::trimSpace(config.agentId).empty() || !config.effectiveConfig) {
    return fail("platform API returned an incomplete runtime config");
  }
  ConditionalAnswer fresh;
  fresh.etag = std::string(headers.get("ETag"));
  fresh.config = std::move(config);
  return fresh;
}

Result<RuntimeConfig> Client::getRuntimeConfigCached(const Context& ctx, const RuntimeConfigQuery& query) {
  const std::string path =
      runtimeConfigCachePath(baseUrl(), query.agentId, query.platform, query.architecture, query.target);
  if (!query.refresh) {
    auto cached = readRuntimeConfigCache(path, query.agentId, query.platform);
    if (!cached) return fail(errorf("load cached Agent runtime config: %w", cached.error()));
    return cached;
  }
  const std::string variant = runtimeRequestVariant(query);
  auto cached = readRuntimeConfigEnvelope(path, query.agentId, query.platform);
  const std::string cachedETag = cached && cached->variant == variant ? cached->etag : "";

  auto fetched = getRuntimeConfigConditional(ctx, query, cachedETag);
  Status outcome;
  if (!fetched) {
    outcome = fail(fetched.error());
  } else if (fetched->notModified) {
    if (cached && !cachedETag.empty() && withoutWeakPrefix(fetched->etag) == withoutWeakPrefix(cachedETag)) {
      return std::move(cached->config);
    }
    outcome = fail(errNotModified());
  } else {
    outcome = validateRuntimeSnapshot(query.agentId, query.platform, fetched->config);
  }
  if (!outcome) {
    if (auto fallback = readRuntimeConfigCache(path, query.agentId, query.platform)) return fallback;
    return fail(outcome.error());
  }
  RuntimeConfigEnvelope envelope{kRuntimeSchema, fetched->config, fetched->etag, variant};
  if (auto written = writeRuntimeConfigEnvelope(path, envelope); !written && log_) {
    log_->warn("could not persist Agent runtime cache", {{"agentId", query.agentId}, {"error", written.error()}});
  }
  return std::move(fetched->config);
}

}  // namespace orvane::platformclient
