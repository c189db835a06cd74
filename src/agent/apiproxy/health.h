#pragma once
// Health records per provider, model and request protocol: failures in a
// sliding window cool a key down with an exponential back-off until a probe
// succeeds.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/apiproxy/config.h"
#include "agent/apiproxy/upstream.h"

namespace orvane::apiproxy {

using SteadyTime = std::chrono::steady_clock::time_point;
using ClockFn = std::function<SteadyTime()>;

inline constexpr auto kHealthWindow = std::chrono::minutes(10);
inline constexpr int kFailureThreshold = 5;
inline constexpr auto kFirstBackoff = std::chrono::minutes(5);
inline constexpr auto kMaxBackoff = std::chrono::hours(1);
inline constexpr std::size_t kProbeBodyLimit = 1 << 20;

std::string healthKey(std::string_view providerID, std::string_view model, std::string_view protocol);

struct HealthEvent {
  SteadyTime at;
  bool failure = false;
};

struct ProviderHealth {
  int consecutiveFailures = 0;
  // Oldest first, so that the window is kept by dropping from the front.
  std::deque<HealthEvent> events;
  SteadyTime retryAt{};  // the epoch: not cooling down
  std::chrono::nanoseconds backoff{0};
  SteadyTime lastUsed{};
};

// Drops the events that left the window and adds one at `now`.
void appendHealthEvent(std::deque<HealthEvent>& events, SteadyTime now, bool failure);
double failureRatio(const std::deque<HealthEvent>& events);
std::chrono::nanoseconds nextRecoveryBackoff(std::chrono::nanoseconds backoff);

// The table and its lock; every operation is one locked step.
class HealthTable {
 public:
  explicit HealthTable(ClockFn clock);

  bool eligible(const std::string& key) const;
  void used(const std::string& key);
  void failure(const std::string& key);
  void success(const std::string& key);
  bool needsProbe(const std::string& key) const;
  void probeSuccess(const std::string& key);
  void probeFailure(const std::string& key);
  std::vector<std::string> keysOf(std::string_view providerID) const;
  // Keeps only the records for which `keep(providerID)` holds.
  void retain(const std::function<bool(std::string_view providerID)>& keep);
  std::optional<ProviderHealth> record(const std::string& key) const;
  SteadyTime now() const { return clock_(); }

 private:
  ClockFn clock_;
  mutable std::mutex mu_;
  std::map<std::string, ProviderHealth, std::less<>> records_;
};

// A health probe, ready to send.
struct ProbeRequest {
  UpstreamRequest request;
  std::string body;
  std::chrono::milliseconds timeout{30000};
};

// The probe for a provider whose Model and Protocol are those of the key.
Result<ProbeRequest> buildProbeRequest(const Provider& provider);
bool probeStatusOK(const std::optional<ProbeConfig>& probe, int status);
// The health loop's period for a configuration.
std::chrono::milliseconds probePeriod(const Config& config);

}  // namespace orvane::apiproxy
