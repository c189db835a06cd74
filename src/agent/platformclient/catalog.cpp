#include "agent/platformclient/catalog.h"

#include <set>

#include "agent/net/http_types.h"
#include "agent/platformclient/client.h"
#include "common/crypto.h"
#include "common/gofmt.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/files.h"

namespace orvane::platformclient {
namespace {

constexpr std::int64_t kCatalogSchema = 2;
// Go's zero time, which a cache without "fetchedAt" holds.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

Result<std::vector<AgentCatalogEntry>> decodeEntries(const json::Value* agents) {
  std::vector<AgentCatalogEntry> entries;
  if (agents == nullptr || agents->is_null()) return entries;
  if (!agents->is_array()) return fail(json::typeError(*agents, "[]platformclient.AgentCatalogEntry"));
  for (const json::Value& item : *agents) {
    auto entry = decodeAgentCatalogEntry(item);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

struct CatalogEnvelope {
  std::int64_t schemaVersion = 0;
  std::string fetchedAt{kZeroTime};
  std::string platform;
  std::vector<AgentCatalogEntry> agents;
  std::string digest;
};

json::Value envelopeJson(const CatalogEnvelope& envelope) {
  json::Value agents = json::Value::array();
  for (const AgentCatalogEntry& entry : envelope.agents) agents.push_back(toJson(entry));
  if (envelope.agents.empty()) agents = nullptr;
  return json::Value{{"schemaVersion", envelope.schemaVersion},
                     {"fetchedAt", envelope.fetchedAt},
                     {"platform", envelope.platform},
                     {"agents", std::move(agents)},
                     {"digest", envelope.digest}};
}

// The SHA-256 of the envelope's compact encoding with an empty digest.
std::string catalogCacheDigest(CatalogEnvelope envelope) {
  envelope.digest.clear();
  return crypto::sha256Hex(json::marshal(envelopeJson(envelope)));
}

Result<CatalogEnvelope> decodeEnvelope(const json::Value& value) {
  if (!value.is_object()) return fail(json::typeError(value, "platformclient.catalogCacheEnvelope"));
  CatalogEnvelope envelope;
  auto schema = json::intMember(value, "schemaVersion", INT64_MIN, INT64_MAX);
  if (!schema) return fail(schema.error());
  envelope.schemaVersion = schema->value_or(0);
  auto fetchedAt = json::stringMember(value, "fetchedAt");
  if (!fetchedAt) return fail(fetchedAt.error());
  if (*fetchedAt) {
    if (auto parsed = timefmt::parseRFC3339(**fetchedAt); !parsed) return fail(parsed.error());
    envelope.fetchedAt = **fetchedAt;
  }
  auto platform = json::stringMember(value, "platform");
  if (!platform) return fail(platform.error());
  envelope.platform = platform->value_or("");
  auto agents = decodeEntries(json::member(value, "agents"));
  if (!agents) return fail(agents.error());
  envelope.agents = std::move(*agents);
  auto digest = json::stringMember(value, "digest");
  if (!digest) return fail(digest.error());
  envelope.digest = digest->value_or("");
  return envelope;
}

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

}  // namespace

bool containsCatalogPlatform(const std::vector<std::string>& platforms, std::string_view platform) {
  const std::string key = unicode::toLower(unicode::trimSpace(platform));
  for (const std::string& given : platforms) {
    const std::string entry = unicode::toLower(unicode::trimSpace(given));
    if (entry == "*" || entry == key) return true;
    // Families: the Windows and macOS names of the catalog, and this host's own.
    for (const std::string_view family : {"windows", "macos", "linux"}) {
      if (entry == family && key.starts_with(std::string(family) + "-")) return true;
    }
  }
  return false;
}

Status validateAgentCatalog(const std::vector<AgentCatalogEntry>& entries, std::string_view platform) {
  const std::string key = trimmed(platform);
  if (key.empty()) return fail("catalog platform is required");
  std::set<std::string, std::less<>> seen;
  for (const AgentCatalogEntry& entry : entries) {
    const std::string id = trimmed(entry.agentId);
    if (id.empty()) return fail("catalog contains an empty Agent ID");
    if (!seen.insert(id).second) return fail(sprintf("catalog contains duplicate Agent %q", id));
    if (!entry.supportedPlatforms.empty() && !containsCatalogPlatform(entry.supportedPlatforms, key)) {
      return fail(sprintf("Agent %q does not support platform %q", id, key));
    }
  }
  return {};
}

Status writeCatalogCache(const std::string& path, std::string_view platform,
                         const std::vector<AgentCatalogEntry>& entries, std::chrono::system_clock::time_point now) {
  if (unicode::trimSpace(path).empty()) return {};
  if (auto valid = validateAgentCatalog(entries, platform); !valid) return valid;
  CatalogEnvelope envelope{kCatalogSchema, timefmt::formatRFC3339NanoUTC(now), std::string(platform), entries, ""};
  envelope.digest = catalogCacheDigest(envelope);
  const std::filesystem::path file(path);
  if (auto made = platform::ensureDir(file.parent_path(), 0700); !made) return made;
  return platform::writeFileAtomic(file, json::marshal(envelopeJson(envelope)), 0600);
}

Result<std::vector<AgentCatalogEntry>> readCatalogCache(const std::string& path, std::string_view platform,
                                                        std::chrono::system_clock::time_point now) {
  if (unicode::trimSpace(path).empty()) return fail("catalog cache path is empty");
  auto data = platform::readFile(path);
  if (!data) return fail(data.error());
  auto value = json::parse(*data);
  if (!value) return fail(errorf("decode catalog cache: %w", value.error()));
  auto envelope = decodeEnvelope(*value);
  if (!envelope) return fail(errorf("decode catalog cache: %w", envelope.error()));
  if (envelope->schemaVersion != kCatalogSchema) return fail("catalog cache schema is unsupported");
  if (catalogCacheDigest(*envelope) != envelope->digest) return fail("catalog cache integrity check failed");
  if (trimmed(envelope->platform) != trimmed(platform) || envelope->agents.empty()) {
    return fail("catalog cache platform mismatch");
  }
  const auto fetchedAt = envelope->fetchedAt == kZeroTime ? Result<timefmt::TimePoint>(fail("zero time"))
                                                          : timefmt::parseRFC3339(envelope->fetchedAt);
  if (!fetchedAt || *fetchedAt > now || now - *fetchedAt > kCatalogCacheLifetime) {
    return fail("catalog cache expired");
  }
  if (auto valid = validateAgentCatalog(envelope->agents, platform); !valid) {
    return fail(errorf("catalog cache validation failed: %w", valid.error()));
  }
  return std::move(envelope->agents);
}

Result<std::vector<AgentCatalogEntry>> Client::listAgentCatalog(const Context& ctx, std::string_view platform) {
  const std::string key = trimmed(platform);
  PlatformRequest request;
  request.path = "/v1/agents/catalog";
  if (!key.empty()) request.path += "?platform=" + net::queryEscape(key);
  auto answer = doJSONResponse(ctx, request);
  if (!answer) return fail(answer.error());
  std::vector<AgentCatalogEntry> entries;
  if (!answer->is_null()) {
    if (!answer->is_object()) {
      return fail(errorf("decode platform API response: %w", json::typeError(*answer, "platformclient.catalogResponse")));
    }
    auto decoded = decodeEntries(json::member(*answer, "agents"));
    if (!decoded) return fail(errorf("decode platform API response: %w", decoded.error()));
    entries = std::move(*decoded);
  }
  if (auto valid = validateAgentCatalog(entries, platform); !valid) {
    return fail(errorf("reject untrusted Agent catalog: %w", valid.error()));
  }
  return entries;
}

Result<std::vector<AgentCatalogEntry>> Client::listAgentCatalogCached(const Context& ctx, std::string_view platform,
                                                                      const std::string& cachePath) {
  auto fetched = listAgentCatalog(ctx, platform);
  if (fetched && !fetched->empty()) {
    // The cache only saves a later fetch; failing to write it fails nothing.
    (void)writeCatalogCache(cachePath, platform, *fetched, now());
    return fetched;
  }
  if (auto cached = readCatalogCache(cachePath, platform, now())) return cached;
  if (!fetched) return fetched;
  return fail("platform API returned an empty Agent catalog");
}

}  // namespace orvane::platformclient
