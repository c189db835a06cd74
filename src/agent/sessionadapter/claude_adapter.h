#pragma once
// Claude Code's native sessions: one history file "<id>.jsonl" per session in
// a project folder of ~/.claude/projects named by the project's directory.

#include <string>
#include <string_view>

#include "agent/sessionadapter/adapter.h"
#include "agent/sessionadapter/environment.h"

namespace orvane::sessionadapter {

class ClaudeAdapter final : public Adapter, public IncrementalDiscoverer, public CheckedIncrementalDiscoverer {
 public:
  explicit ClaudeAdapter(Environment env = hostEnvironment()) : env_(std::move(env)) {}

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

// The project folder name of a directory: ASCII letters, digits and "-"
// stay, every other character (or invalid byte) becomes one "-".
std::string claudeProjectSlug(std::string_view directory);

}  // namespace orvane::sessionadapter
