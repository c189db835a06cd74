#pragma once
// The session recovery index: the agents' own native sessions found on this
// machine, per agent, as the import list offers them and as sessions take
// their resumability and titles from them. The pieces here hold no lock; the
// RecoveryIndex service keeps the index under its own (recovery_index.h).

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessionadapter/adapter.h"
#include "common/context.h"
#include "common/error.h"
#include "common/json.h"

namespace orvane::taskdaemon {

// The state.db key-value entry that holds the whole index.
inline constexpr std::string_view kRecoveryIndexKey = "session_recovery_index";
// The agents refreshed by the loop, in this order.
inline constexpr std::array<std::string_view, 4> kRecoveryAgents = {"claude-code", "codex", "gemini", "grok"};
inline constexpr std::chrono::seconds kRecoveryRefreshPeriod{300};
inline constexpr std::size_t kRecoveryRefreshQueueCapacity = 32;

struct RecoveryCandidate {
  std::string agentId;
  std::string nativeSessionId;
  std::string name;
  std::string workingDirectory;
  std::string modifiedAt;
  std::string lastScannedAt;
  std::string source;
  bool managed = false;
  bool resumable = false;
  std::int64_t directoryMatchCount = 0;
  std::string sourcePath;
  std::string sourceFingerprint;

  bool operator==(const RecoveryCandidate&) const = default;
};

json::Value toJson(const RecoveryCandidate& candidate);
Result<RecoveryCandidate> decodeRecoveryCandidate(const json::Value& value);

// Agent identifier, "/" and native session identifier.
std::string recoveryKey(std::string_view agentId, std::string_view nativeSessionId);
using RecoveryRecords = std::map<std::string, RecoveryCandidate, std::less<>>;

// Both directory keys are non-empty and equal.
bool sameRecoveryDirectory(std::string_view a, std::string_view b);

// The stored array as loaded: records without agent or native identifier
// are dropped; every record but a "Gemini CLI" one counts as resumable.
Result<RecoveryRecords> decodeStoredRecoveryIndex(const json::Value& stored);
json::Value encodeStoredRecoveryIndex(const RecoveryRecords& index);

// The agent's records as the previous candidates of an incremental
// discovery.
std::vector<sessionadapter::NativeSessionCandidate> previousCandidates(const RecoveryRecords& index,
                                                                       std::string_view agentId);

// The adapter's best discovery of every directory: checked, else
// incremental, else plain. A checked failure is
// "scan native <agent> sessions: <error>".
Result<std::vector<sessionadapter::NativeSessionCandidate>> discoverNativeSessions(
    const sessionadapter::Adapter& adapter, std::string_view agentId,
    const std::vector<sessionadapter::NativeSessionCandidate>& previous);

// The agent's new records from a discovery: candidates without identifier
// or directory are left out; each record counts the records sharing its
// directory.
std::vector<RecoveryCandidate> buildRecoveryRecords(std::string_view agentId,
                                                    const std::vector<sessionadapter::NativeSessionCandidate>& found,
                                                    const std::set<std::string, std::less<>>& owned,
                                                    std::chrono::system_clock::time_point scannedAt);

// Fails when a previously indexed JSON or JSONL source file still exists but
// no longer yields its identifier from that same file.
Status guardLostRecords(const std::vector<sessionadapter::NativeSessionCandidate>& previous,
                        const std::vector<sessionadapter::NativeSessionCandidate>& found);

// The import list: the agent's resumable, unowned records (of the directory
// when it is not blank), newest first, then by identifier; managed false and
// without source path and fingerprint.
std::vector<RecoveryCandidate> importableRecoveryCandidates(const RecoveryRecords& index, std::string_view agentId,
                                                            std::string_view directory,
                                                            const std::set<std::string, std::less<>>& owned);

// Agent identifiers waiting for a refresh. Offers never wait: a full queue
// drops the request.
class RecoveryRefreshQueue {
 public:
  explicit RecoveryRefreshQueue(std::size_t capacity = kRecoveryRefreshQueueCapacity) : capacity_(capacity) {}
  // False when the trimmed identifier is empty or the queue is full.
  bool offer(std::string_view agentId);
  // The next identifier; nullopt once `until` has passed or `ctx` ended.
  std::optional<std::string> next(const Context& ctx, std::chrono::steady_clock::time_point until);
  std::size_t size();

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> agents_;
};

}  // namespace orvane::taskdaemon
