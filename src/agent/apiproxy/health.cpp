#include "agent/apiproxy/health.h"

#include <algorithm>

#include "common/json.h"
#include "agent/net/url.h"
#include "common/unicode.h"

namespace orvane::apiproxy {

std::string healthKey(std::string_view providerID, std::string_view model, std::string_view protocol) {
  std::string key;
  key.reserve(providerID.size() + model.size() + protocol.size() + 2);
  key.append(providerID).push_back('\0');
  key.append(model).push_back('\0');
  key.append(protocol);
  return key;
}

// Every request adds an event, so this runs in constant time: a busy
// provider gathers many events within the window.
void appendHealthEvent(std::deque<HealthEvent>& events, SteadyTime now, bool failure) {
  const auto cutoff = now - kHealthWindow;
  while (!events.empty() && !(events.front().at > cutoff)) events.pop_front();
  // Kept in time order even under a clock that steps back.
  auto at = events.end();
  while (at != events.begin() && now < std::prev(at)->at) --at;
  events.insert(at, {now, failure});
}

double failureRatio(const std::deque<HealthEvent>& events) {
  if (events.empty()) return 0;
  const auto failures = std::count_if(events.begin(), events.end(), [](const HealthEvent& e) { return e.failure; });
  return static_cast<double>(failures) / static_cast<double>(events.size());
}

std::chrono::nanoseconds nextRecoveryBackoff(std::chrono::nanoseconds backoff) {
  if (backoff <= std::chrono::nanoseconds(0)) return kFirstBackoff;
  if (backoff >= kMaxBackoff) return kMaxBackoff;
  return std::min<std::chrono::nanoseconds>(backoff * 2, kMaxBackoff);
}

HealthTable::HealthTable(ClockFn clock) : clock_(std::move(clock)) {}

bool HealthTable::eligible(const std::string& key) const {
  std::lock_guard lock(mu_);
  const auto it = records_.find(key);
  return it == records_.end() || it->second.retryAt == SteadyTime{};
}

void HealthTable::used(const std::string& key) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  records_[key].lastUsed = now;
}

void HealthTable::failure(const std::string& key) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  ProviderHealth& h = records_[key];
  h.lastUsed = now;
  ++h.consecutiveFailures;
  appendHealthEvent(h.events, now, true);
  if (h.consecutiveFailures >= kFailureThreshold ||
      (h.events.size() >= static_cast<std::size_t>(kFailureThreshold) && failureRatio(h.events) > 0.5)) {
    h.backoff = nextRecoveryBackoff(h.backoff);
    h.retryAt = now + h.backoff;
  }
}

void HealthTable::success(const std::string& key) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  ProviderHealth& h = records_[key];
  h.lastUsed = now;
  appendHealthEvent(h.events, now, false);
  h.consecutiveFailures = 0;
  if (h.retryAt != SteadyTime{}) {
    h.retryAt = SteadyTime{};
    h.backoff = std::chrono::nanoseconds(0);
  }
}

bool HealthTable::needsProbe(const std::string& key) const {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  const auto it = records_.find(key);
  return it != records_.end() && it->second.retryAt != SteadyTime{} && !(now < it->second.retryAt);
}

void HealthTable::probeSuccess(const std::string& key) {
  std::lock_guard lock(mu_);
  records_.erase(key);
}

void HealthTable::probeFailure(const std::string& key) {
  const auto now = clock_();
  std::lock_guard lock(mu_);
  ProviderHealth& h = records_[key];
  h.backoff = nextRecoveryBackoff(h.backoff);
  h.retryAt = now + h.backoff;
}

std::vector<std::string> HealthTable::keysOf(std::string_view providerID) const {
  std::string prefix(providerID);
  prefix.push_back('\0');
  std::vector<std::string> keys;
  std::lock_guard lock(mu_);
  for (auto it = records_.lower_bound(prefix); it != records_.end() && it->first.starts_with(prefix); ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

void HealthTable::retain(const std::function<bool(std::string_view)>& keep) {
  std::lock_guard lock(mu_);
  std::erase_if(records_, [&](const auto& entry) {
    const std::string_view key = entry.first;
    return !keep(key.substr(0, key.find('\0')));
  });
}

std::optional<ProviderHealth> HealthTable::record(const std::string& key) const {
  std::lock_guard lock(mu_);
  const auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

Result<ProbeRequest> buildProbeRequest(const Provider& provider) {
  std::string model = provider.model;
  if (model.empty() && !provider.models.empty()) model = provider.models.front();
  const std::string& protocol = provider.protocol;
  const auto chatBody = [&] {
    json::Value body = json::Value::object();
    body["max_tokens"] = 1;
    body["messages"] = json::Value::array({json::Value{{"content", "Hi"}, {"role", "user"}}});
    body["model"] = model;
    body["stream"] = false;
    return json::marshal(body);
  };
  ProbeRequest probe;
  std::string path;
  if (protocol.starts_with("anthropic")) {
    path = "/v1/messages";
    probe.body = chatBody();
  } else if (protocol.starts_with("gemini")) {
    path = "/v1beta/models/" + net::pathEscape(model) + ":generateContent";
    json::Value body = json::Value::object();
    body["contents"] = json::Value::array({json::Value{{"parts", json::Value::array({json::Value{{"text", "Hi"}}})}}});
    body["generationConfig"] = json::Value{{"maxOutputTokens", 1}};
    probe.body = json::marshal(body);
  } else if (protocol.find("responses") != std::string::npos) {
    path = "/v1/responses";
    json::Value body = json::Value::object();
    body["input"] = "Hi";
    body["max_output_tokens"] = 16;
    body["model"] = model;
    body["stream"] = false;
    probe.body = json::marshal(body);
  } else {
    path = "/v1/chat/completions";
    probe.body = chatBody();
  }
  std::string method = "POST";
  if (provider.probe) {
    const ProbeConfig& config = *provider.probe;
    std::string wanted(unicode::trimSpace(config.method));
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (!wanted.empty()) method = wanted;
    if (const auto custom = unicode::trimSpace(config.path); !custom.empty()) path = std::string(custom);
    if (!config.bodyTemplate.empty()) {
      std::string body = config.bodyTemplate;
      static constexpr std::string_view kPlaceholder = "${model}";
      for (auto at = body.find(kPlaceholder); at != std::string::npos; at = body.find(kPlaceholder, at + model.size())) {
        body.replace(at, kPlaceholder.size(), model);
      }
      probe.body = std::move(body);
    }
    probe.timeout = config.timeoutMs < 250 ? std::chrono::milliseconds(30000) : std::chrono::milliseconds(config.timeoutMs);
  }
  std::string_view baseText = provider.baseUrl;
  while (baseText.ends_with('/')) baseText.remove_suffix(1);
  const auto base = net::parseURL(baseText);
  if (!base || base->host.empty()) return fail("invalid provider URL");
  UpstreamRequest& request = probe.request;
  request.method = method;
  request.origin = base->scheme + "://" + base->host + (base->port.empty() ? "" : ":" + base->port);
  request.rawPath = joinUpstreamPath(base->rawPath, path);
  parseQuery(base->rawQuery, request.query);
  for (const auto& [name, value] : provider.query) {
    if (!name.empty()) request.query[name] = {value};
  }
  request.headers.set("Content-Type", "application/json");
  applyProviderAuth(request, provider);
  return probe;
}

bool probeStatusOK(const std::optional<ProbeConfig>& probe, int status) {
  if (probe && !probe->successStatuses.empty()) {
    return std::find(probe->successStatuses.begin(), probe->successStatuses.end(), status) !=
           probe->successStatuses.end();
  }
  return status >= 200 && status <= 299;
}

std::chrono::milliseconds probePeriod(const Config& config) {
  if (config.probeIntervalMs >= 5000) return std::chrono::milliseconds(config.probeIntervalMs);
  return std::chrono::seconds(60);
}

}  // namespace orvane::apiproxy
