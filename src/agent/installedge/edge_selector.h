#pragma once
// Which install edges the tunnel dialer tries, and in which order: speed
// probes in bounded rounds, the live throughput of open tunnels, short blocks
// after failures, and a small history of good edges per worker domain,
// network environment and policy.
//
//   auto selector = EdgeSelector::create(policy, edgeAddresses, workerUrl);
//   for (const std::string& edge : selector->candidates(ctx, probe)) ...
//   selector->observe(edge, bytes, elapsed);   // from an open tunnel
//   selector->penalize(edge);                  // a failed handshake
//
// The empty address stands for the DNS path (the worker's own host name).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/installedge/edge_policy.h"
#include "common/context.h"
#include "common/error.h"
#include "common/ids.h"

namespace orvane::installedge {

using TimePoint = std::chrono::system_clock::time_point;

// How long one probe of an edge took, or why it failed.
using ProbeFunction = std::function<Result<std::chrono::nanoseconds>(const Context&, const std::string& address)>;

struct EdgeHistoryEntry {
  std::string address;
  double rate = 0;  // bytes per second
  TimePoint observed{};
};

// What the selector takes from its surroundings; tests replace each part.
struct EdgeSelectorEnvironment {
  std::function<TimePoint()> now = [] { return std::chrono::system_clock::now(); };
  ids::ByteSource random = ids::systemByteSource();
  // The user's cache folder; empty: no history.
  std::function<std::filesystem::path()> cacheDir;
  // "<interface>:<address>/<bits>" of the active network interfaces.
  std::function<std::vector<std::string>()> networks;
  std::chrono::milliseconds probeLimit{4000};
};

class EdgeSelector {
 public:
  // No selector when neither the policy nor the edge address list names
  // anything; with a policy the plain address list is not used.
  static std::unique_ptr<EdgeSelector> create(const std::optional<Policy>& policy,
                                              const std::vector<std::string>& edgeAddresses, std::string_view workerUrl,
                                              EdgeSelectorEnvironment environment = {});

  // The edges to try, best first (at most 16; possibly empty when the
  // context ended while another caller's probe round ran).
  std::vector<std::string> candidates(const Context& ctx, const ProbeFunction& probe);
  // A throughput report of an open tunnel through `address`.
  void observe(const std::string& address, std::int64_t bytes, std::chrono::nanoseconds duration);
  // `address` failed: blocked for 30 s and forgotten by the history.
  void penalize(const std::string& address);

  const std::filesystem::path& historyPath() const { return historyPath_; }
  const Policy& policy() const { return policy_; }

  EdgeSelector(Policy policy, std::string historyKey, EdgeSelectorEnvironment environment);

 private:
  struct Quality {
    double rate = 0;
    TimePoint observed{};
    TimePoint blockedUntil{};
  };
  struct Round {
    bool done = false;
  };

  void loadHistory();
  void saveHistoryLocked(TimePoint now);
  std::vector<std::string> nextBatchLocked(TimePoint now);
  bool needsExpansionLocked(TimePoint now) const;
  void rankLocked(TimePoint now);
  void forgetHistoryLocked(const std::string& address);
  bool blockedLocked(const std::string& address, TimePoint now) const;
  double freshLiveRateLocked(const std::string& address, TimePoint now) const;
  double effectiveRateLocked(const std::string& address, TimePoint now) const;
  std::vector<std::string> runRound(std::unique_lock<std::mutex>& lock, const Context& ctx, const ProbeFunction& probe,
                                    TimePoint now);

  const Policy policy_;
  const EdgeSelectorEnvironment environment_;
  const std::filesystem::path historyPath_;
  const std::vector<std::string> addresses_;

  std::mutex mu_;
  std::condition_variable roundEnded_;
  std::vector<EdgeHistoryEntry> history_;
  TimePoint historySaved_{};
  std::size_t addressCursor_ = 0;
  std::size_t prefixCursor_ = 0;
  std::map<std::string, TimePoint> recent_;
  std::map<std::string, TimePoint> measuredAt_;
  TimePoint lastBatch_{};
  TimePoint windowStarted_{};
  TimePoint degradedAt_{};
  int rounds_ = 0;
  std::shared_ptr<Round> ready_;
  std::vector<std::string> ranked_;
  TimePoint expires_{};
  std::map<std::string, Quality> quality_;
  std::map<std::string, double> probeRates_;
};

// The history file of a worker URL and policy: <cache>/Orvane/cache/
// install-edges/<sha256 of the key>.json; empty without a cache folder or
// when the URL does not parse.
std::filesystem::path edgeHistoryPath(const std::filesystem::path& cacheDir, std::string_view workerUrl,
                                      const Policy& policy, const std::vector<std::string>& networks);

// The history file's text, and its reading (nothing for a text that is not
// such a list).
std::string encodeEdgeHistory(const std::vector<EdgeHistoryEntry>& entries);
std::optional<std::vector<EdgeHistoryEntry>> decodeEdgeHistory(std::string_view text);

}  // namespace orvane::installedge
