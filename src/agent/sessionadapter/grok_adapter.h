#pragma once
// Grok's native sessions: rows of its session search database
// (~/.grok/sessions/session_search.sqlite) and, for older sessions, one
// summary.json per session folder. Every Grok session counts as resumable.

#include <cstdint>

#include "agent/sessionadapter/adapter.h"
#include "agent/sessionadapter/environment.h"
#include "common/time_format.h"

namespace orvane::sessionadapter {

class grokAdapter final : public Adapter, public IncrementalDiscoverer, public CheckedIncrementalDiscoverer {
 public:
  explicit grokAdapter(Environment env = hostEnvironment()) : env_(std::move(env)) {}

  std::vector<std::string> CaptureBaseline(std::string_view workingDirectory) const override;
  std::string CaptureNativeID(std::string_view) const override { return {}; }
  std::string ConfirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                               std::string_view observationStartedAt,
                               const std::vector<std::string>& baseline) const override;
  // Any failure of the checked discovery makes these answer nothing rather
  // than a part.
  std::vector<NativeSessionCandidate> Discover(std::string_view workingDirectory) const override {
    return DiscoverIncremental(workingDirectory, {});
  }
  std::vector<NativeSessionCandidate> DiscoverIncremental(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const override {
    return DiscoverIncrementalChecked(workingDirectory, previous).value_or(std::vector<NativeSessionCandidate>{});
  }
  bool ResumeSupported() const override { return true; }
  bool TrustCapturedID() const override { return false; }
  Result<std::vector<NativeSessionCandidate>> DiscoverIncrementalChecked(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const override;

 private:
  Environment env_;
};

// updated_at past 100,000,000,000 counts milliseconds, anything else seconds.
timefmt::TimePoint grokUpdatedTime(std::int64_t updatedAt);

}  // namespace orvane::sessionadapter
