#pragma once
// Codex CLI's native sessions: rollout files in ~/.codex-cli, titles from its
// session index and state database, and, when the identifier never shows up
// in the terminal, its log database searched by process.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessionadapter/adapter.h"
#include "agent/sessionadapter/environment.h"

namespace orvane::sessionadapter {

class CodexAdapter final : public Adapter, public IncrementalDiscoverer, public CheckedIncrementalDiscoverer {
 public:
  explicit CodexAdapter(Environment env = hostEnvironment()) : env_(std::move(env)) {}

  std::vector<std::string> captureBaseline(std::string_view workingDirectory) const override;
  // The leftmost UUID in the output, exactly as found.
  std::string captureNativeId(std::string_view output) const override;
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

  // The one Codex session that the given processes logged since the
  // observation start and that confirms for the directory; empty when there
  // is none or more than one.
  std::string codexProcessCandidate(std::string_view workingDirectory, const std::vector<int>& processIDs,
                                    std::string_view observationStartedAt,
                                    const std::vector<std::string>& baseline) const;

 private:
  Environment env_;
};

// codexProcessCandidate over the user's own Codex home.
std::string codexProcessCandidate(std::string_view workingDirectory, const std::vector<int>& processIDs,
                                  std::string_view observationStartedAt, const std::vector<std::string>& baseline);

// Session identifier -> title, from "session_index.jsonl" and the newest state
// database that answers.
std::map<std::string, std::string> codexSessionTitles(const std::filesystem::path& codexHome);

}  // namespace orvane::sessionadapter
