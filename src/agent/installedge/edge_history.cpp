// The edge history file: its name and its text.

#include "agent/installedge/edge_selector.h"
#include "agent/net/url.h"
#include "common/crypto.h"
#include "common/json.h"
#include "common/time_format.h"

namespace orvane::installedge {
namespace {

json::Value listOrNull(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  return json::Value(list);
}

}  // namespace

std::filesystem::path edgeHistoryPath(const std::filesystem::path& cacheDir, std::string_view workerUrl,
                                      const Policy& policy, const std::vector<std::string>& networks) {
  if (cacheDir.empty()) return {};
  const auto url = net::parseURL(workerUrl);
  if (!url) return {};
  const std::string host = net::hostName(*url);
  const auto dot = host.find('.');
  const std::string domain = dot == std::string::npos ? host : host.substr(dot + 1);
  // Members in a fixed order: equal inputs give the same name.
  const std::string key = "{\"Host\":" + json::Value(domain).dump() + ",\"Networks\":" + listOrNull(networks).dump() +
                          ",\"Policy\":{\"addresses\":" + listOrNull(policy.addresses).dump() +
                          ",\"prefixes\":" + listOrNull(policy.prefixes).dump() +
                          ",\"excluded\":" + listOrNull(policy.excluded).dump() + "}}";
  return cacheDir / "Orvane" / "cache" / "install-edges" / (crypto::sha256Hex(key) + ".json");
}

std::string encodeEdgeHistory(const std::vector<EdgeHistoryEntry>& entries) {
  json::Value list = json::Value::array();
  for (const EdgeHistoryEntry& entry : entries) {
    json::Value item = json::Value::object();
    item["Address"] = entry.address;
    item["Rate"] = entry.rate;
    item["Observed"] = timefmt::formatRFC3339NanoUTC(entry.observed);
    list.push_back(std::move(item));
  }
  return list.dump();
}

std::optional<std::vector<EdgeHistoryEntry>> decodeEdgeHistory(std::string_view text) {
  const auto value = json::parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<EdgeHistoryEntry> out;
  for (const json::Value& item : *value) {
    if (!item.is_object()) return std::nullopt;
    EdgeHistoryEntry entry;
    const json::Value* address = json::member(item, "Address");
    const json::Value* rate = json::member(item, "Rate");
    const json::Value* observed = json::member(item, "Observed");
    if (address != nullptr && !address->is_null()) {
      if (!address->is_string()) return std::nullopt;
      entry.address = address->get<std::string>();
    }
    if (rate != nullptr && !rate->is_null()) {
      if (!rate->is_number()) return std::nullopt;
      entry.rate = rate->get<double>();
    }
    if (observed != nullptr && !observed->is_null()) {
      if (!observed->is_string()) return std::nullopt;
      const auto time = timefmt::parseRFC3339(observed->get<std::string>());
      if (!time) return std::nullopt;
      entry.observed = std::chrono::time_point_cast<TimePoint::duration>(*time);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace orvane::installedge
