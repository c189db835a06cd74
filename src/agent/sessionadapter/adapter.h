#pragma once
// The daemon's only knowledge of the agents' own session records: one adapter
// per agent family, chosen by forVariant. Adapters keep no state between
// calls (every call reads the disk anew), never change an agent's files, and
// may be called from any number of threads at once.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessionadapter/candidate.h"
#include "common/error.h"

namespace orvane::sessionadapter {

class Adapter {
 public:
  virtual ~Adapter() = default;

  // Identifiers of the native sessions that exist before a terminal session
  // starts in `workingDirectory`; order carries no meaning.
  virtual std::vector<std::string> captureBaseline(std::string_view workingDirectory) const = 0;
  // An identifier found in a run of terminal output, or empty. Reads no files
  // and never blocks.
  virtual std::string captureNativeId(std::string_view output) const = 0;
  // The trimmed candidate when the agent's files hold a native session with
  // exactly that identifier for the directory and it is not in the baseline;
  // empty otherwise.
  virtual std::string confirmCandidate(std::string_view workingDirectory, std::string_view candidate,
                                       std::string_view observationStartedAt,
                                       const std::vector<std::string>& baseline) const = 0;
  // Every native session of the directory (a blank one: of this machine).
  virtual std::vector<NativeSessionCandidate> discover(std::string_view workingDirectory) const = 0;
  virtual bool resumeSupported() const = 0;
  virtual bool trustCapturedId() const = 0;
};

// Discovery that takes over candidates of unchanged source files from an
// earlier discovery instead of reading them again.
class IncrementalDiscoverer {
 public:
  virtual ~IncrementalDiscoverer() = default;
  virtual std::vector<NativeSessionCandidate> discoverIncremental(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const = 0;
};

// The same, failing when the agent's folders or files cannot be read instead
// of answering less.
class CheckedIncrementalDiscoverer {
 public:
  virtual ~CheckedIncrementalDiscoverer() = default;
  virtual Result<std::vector<NativeSessionCandidate>> discoverIncrementalChecked(
      std::string_view workingDirectory, const std::vector<NativeSessionCandidate>& previous) const = 0;
};

// The adapter of an agent: "claude-code", "codex", "gemini" and "grok"
// (compared exactly after trimming) have their own, every other agent gets
// NoResume. A variant other than empty or "default" is first looked up among
// registered factories (none are registered). The native session profile is
// raw JSON from the session's record, handed to such a factory.
std::shared_ptr<const Adapter> forVariant(std::string_view agentID, std::string_view variant,
                                          std::string_view nativeSessionProfile);

// True for the agent "grok" in any letter case: its sessions stay resumable
// even when discovery does not list them.
bool defaultResumable(std::string_view agentID);

}  // namespace orvane::sessionadapter
