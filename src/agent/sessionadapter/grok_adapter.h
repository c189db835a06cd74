#pragma once
// Grok's native sessions: rows of its session search database
// (~/.grok/sessions/session_search.sqlite) and, for older sessions, one
// summary.json per session folder. Every Grok session counts as resumable.

#include <cstdint>

#include "agent/sessionadapter/adapter.h"
#include "agent/sessionadapter/environment.h"
#include "common/time_format.h"

namespace orvane::sessionadapter {

class GrokAdapter final : public Adapter, public IncrementalDiscoverer, public CheckedIncrementalDiscoverer {
 public:
  explicit GrokAdapter(Environment env = hostEnvironment()) : env_(std::move(env)) {}

  std::vector<std::string> captureBaseline(std::string_view workingDirectory) const override;
  std::string captureNativeId(std::string_view) const override { return {}; }
  std::string confirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                               std::string_view observationStartedAt,
                               const std::vector<std::string>& baseline) const override;
  // Any failure of the checked discovery makes these answer nothing rather
  // than a part.
  std::vector<NativeSessionCandidate> discover(std::string_view workingDirectory) const override {
    return discoverIncremental(workingDirectory, {});
  }
  std::vector<NativeSessionCandidate> discoverIncremental(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const override {
    return discoverIncrementalChecked(workingDirectory, previous).value_or(std::vector<NativeSessionCandidate>{});
  }
  bool resumeSupported() const override { return true; }
  bool trustCapturedId() const override { return false; }
  Result<std::vector<NativeSessionCandidate>> discoverIncrementalChecked(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const override;

 private:
  Environment env_;
};

// updated_at past 100,000,000,000 counts milliseconds, anything else seconds.
timefmt::TimePoint grokUpdatedTime(std::int64_t updatedAt);

}  // namespace orvane::sessionadapter
