#pragma once
// Gemini CLI's native sessions: chat files in the chats folder of each project
// folder of ~/.gemini/tmp, whose ".project_root" marker names the project's
// directory.

#include "agent/sessionadapter/adapter.h"
#include "agent/sessionadapter/environment.h"

namespace orvane::sessionadapter {

class GeminiAdapter final : public Adapter, public IncrementalDiscoverer, public CheckedIncrementalDiscoverer {
 public:
  explicit GeminiAdapter(Environment env = hostEnvironment()) : env_(std::move(env)) {}

  std::vector<std::string> captureBaseline(std::string_view workingDirectory) const override;
  std::string captureNativeId(std::string_view) const override { return {}; }
  std::string confirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                               std::string_view observationStartedAt,
                               const std::vector<std::string>& baseline) const override;
  std::vector<NativeSessionCandidate> discover(std::string_view workingDirectory) const override {
    return discoverIncremental(workingDirectory, {});
  }
  bool resumeSupported() const override { return true; }
  bool trustCapturedId() const override { return false; }
  std::vector<NativeSessionCandidate> discoverIncremental(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const override;
  Result<std::vector<NativeSessionCandidate>> discoverIncrementalChecked(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const override;

 private:
  Environment env_;
};

}  // namespace orvane::sessionadapter
