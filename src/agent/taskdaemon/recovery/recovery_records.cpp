#include "agent/taskdaemon/recovery/recovery_records.h"

#include <algorithm>
#include <cerrno>

#include "agent/taskdaemon/ipc/session_record.h"
#include "common/gofmt.h"
#include "common/json_fields.h"
#include "common/time_format.h"
#include "common/unicode.h"
#include "platform/files.h"

namespace orvane::taskdaemon {
namespace {

using sessionadapter::NativeSessionCandidate;

std::string trimmed(std::string_view text) { return std::string(unicode::trimSpace(text)); }

// ".json" or ".jsonl" after the last separator of either kind, any case.
bool jsonSource(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = unicode::toLower(name.substr(dot));
  return extension == ".json" || extension == ".jsonl";
}

std::string formatTime(timefmt::TimePoint time) {
  return time == timefmt::TimePoint{} ? std::string() : timefmt::formatRFC3339NanoUTC(time);
}

using json::field;
using json::omitEmpty;

constexpr auto kRecoveryCandidateRecord = json::record<RecoveryCandidate>(
    "taskdaemon.RecoveryCandidate",
    field("agentId", &RecoveryCandidate::agentId),
    field("nativeSessionId", &RecoveryCandidate::nativeSessionId),
    field("name", &RecoveryCandidate::name, omitEmpty),
    field("workingDirectory", &RecoveryCandidate::workingDirectory, omitEmpty),
    field("modifiedAt", &RecoveryCandidate::modifiedAt),
    field("lastScannedAt", &RecoveryCandidate::lastScannedAt),
    field("source", &RecoveryCandidate::source, omitEmpty),
    field("managed", &RecoveryCandidate::managed),
    field("resumable", &RecoveryCandidate::resumable),
    field("directoryMatchCount", &RecoveryCandidate::directoryMatchCount),
    field("sourcePath", &RecoveryCandidate::sourcePath, omitEmpty),
    field("sourceFingerprint", &RecoveryCandidate::sourceFingerprint, omitEmpty));

}  // namespace

json::Value toJson(const RecoveryCandidate& candidate) { return json::write(kRecoveryCandidateRecord, candidate); }

Result<RecoveryCandidate> decodeRecoveryCandidate(const json::Value& value) {
  return json::read(kRecoveryCandidateRecord, value);
}

std::string recoveryKey(std::string_view agentId, std::string_view nativeSessionId) {
  return std::string(agentId) + "/" + std::string(nativeSessionId);
}

bool sameRecoveryDirectory(std::string_view a, std::string_view b) {
  const std::string left = directoryKey(a);
  return !left.empty() && left == directoryKey(b);
}

Result<RecoveryRecords> decodeStoredRecoveryIndex(const json::Value& stored) {
  auto records = json::readList(kRecoveryCandidateRecord, stored);
  if (!records) return fail(records.error());
  RecoveryRecords index;
  for (RecoveryCandidate& record : *records) {
    if (unicode::trimSpace(record.agentId).empty() || unicode::trimSpace(record.nativeSessionId).empty()) continue;
    if (record.source != "Gemini CLI") record.resumable = true;
    std::string key = recoveryKey(record.agentId, record.nativeSessionId);
    index.insert_or_assign(std::move(key), std::move(record));
  }
  return index;
}

json::Value encodeStoredRecoveryIndex(const RecoveryRecords& index) {
  json::Value list = json::Value::array();
  for (const auto& [key, record] : index) list.push_back(toJson(record));
  return list;
}

std::vector<NativeSessionCandidate> previousCandidates(const RecoveryRecords& index, std::string_view agentId) {
  std::vector<NativeSessionCandidate> previous;
  for (const auto& [key, record] : index) {
    if (record.agentId != agentId) continue;
    NativeSessionCandidate c;
    c.id = record.nativeSessionId;
    c.name = record.name;
    c.workingDirectory = record.workingDirectory;
    if (auto parsed = timefmt::parseRFC3339(record.modifiedAt)) c.modifiedAt = *parsed;
    c.source = record.source;
    c.resumable = record.resumable;
    c.resumabilityKnown = true;
    c.sourcePath = record.sourcePath;
    c.sourceFingerprint = record.sourceFingerprint;
    previous.push_back(std::move(c));
  }
  return previous;
}

Result<std::vector<NativeSessionCandidate>> discoverNativeSessions(const sessionadapter::Adapter& adapter,
                                                                  std::string_view agentId,
                                                                  const std::vector<NativeSessionCandidate>& previous) {
  if (const auto* checked = dynamic_cast<const sessionadapter::CheckedIncrementalDiscoverer*>(&adapter)) {
    auto found = checked->discoverIncrementalChecked("", previous);
    if (!found) return fail(errorf("scan native %s sessions: %w", agentId, found.error()));
    return found;
  }
  if (const auto* incremental = dynamic_cast<const sessionadapter::IncrementalDiscoverer*>(&adapter)) {
    return incremental->discoverIncremental("", previous);
  }
  return adapter.discover("");
}

std::vector<RecoveryCandidate> buildRecoveryRecords(std::string_view agentId,
                                                    const std::vector<NativeSessionCandidate>& found,
                                                    const std::set<std::string, std::less<>>& owned,
                                                    std::chrono::system_clock::time_point scannedAt) {
  const std::string agent = trimmed(agentId);
  const std::string scanned = timefmt::formatRFC3339NanoUTC(scannedAt);
  std::vector<RecoveryCandidate> records;
  for (const NativeSessionCandidate& c : found) {
    std::string id = trimmed(c.id);
    if (id.empty() || unicode::trimSpace(c.workingDirectory).empty()) continue;
    RecoveryCandidate record;
    record.agentId = agent;
    record.managed = owned.contains(id);
    record.nativeSessionId = std::move(id);
    record.name = trimmed(c.name);
    record.workingDirectory = c.workingDirectory;
    record.modifiedAt = formatTime(c.modifiedAt);
    record.lastScannedAt = scanned;
    record.resumable = c.resumabilityKnown || unicode::equalFold(agent, "gemini") ? c.resumable : true;
    record.source = c.source;
    record.sourcePath = c.sourcePath;
    record.sourceFingerprint = c.sourceFingerprint;
    records.push_back(std::move(record));
  }
  std::map<std::string, std::int64_t> perDirectory;
  for (const RecoveryCandidate& r : records) ++perDirectory[directoryKey(r.workingDirectory)];
  for (RecoveryCandidate& r : records) r.directoryMatchCount = perDirectory[directoryKey(r.workingDirectory)];
  return records;
}

Status guardLostRecords(const std::vector<NativeSessionCandidate>& previous,
                        const std::vector<NativeSessionCandidate>& found) {
  for (const NativeSessionCandidate& old : previous) {
    if (!jsonSource(old.sourcePath)) continue;
    const bool yieldedAgain = std::any_of(found.begin(), found.end(), [&old](const NativeSessionCandidate& c) {
      return c.sourcePath == old.sourcePath && c.id == old.id;
    });
    if (yieldedAgain) continue;
    const auto status = platform::fileStatus(old.sourcePath);
    if (status) {
      return fail(sprintf("native session source is still present but its indexed record could not be read: %s",
                          old.sourcePath));
    }
    if (!status.error().isNotExist()) return fail(errorf("stat native session source: %w", status.error()));
  }
  return {};
}

std::vector<RecoveryCandidate> importableRecoveryCandidates(const RecoveryRecords& index, std::string_view agentId,
                                                            std::string_view directory,
                                                            const std::set<std::string, std::less<>>& owned) {
  const bool anyDirectory = unicode::trimSpace(directory).empty();
  std::vector<RecoveryCandidate> list;
  for (const auto& [key, record] : index) {
    if (record.agentId != agentId || !record.resumable) continue;
    if (unicode::trimSpace(record.nativeSessionId).empty() || owned.contains(record.nativeSessionId)) continue;
    if (!anyDirectory && !sameRecoveryDirectory(record.workingDirectory, directory)) continue;
    RecoveryCandidate copy = record;
    copy.managed = false;
    copy.sourcePath.clear();
    copy.sourceFingerprint.clear();
    list.push_back(std::move(copy));
  }
  std::stable_sort(list.begin(), list.end(), [](const RecoveryCandidate& a, const RecoveryCandidate& b) {
    if (a.modifiedAt != b.modifiedAt) return a.modifiedAt > b.modifiedAt;
    return a.nativeSessionId < b.nativeSessionId;
  });
  return list;
}

bool RecoveryRefreshQueue::offer(std::string_view agentId) {
  std::string agent = trimmed(agentId);
  if (agent.empty()) return false;
  {
    const std::lock_guard lock(mu_);
    if (agents_.size() >= capacity_) return false;
    agents_.push_back(std::move(agent));
  }
  ready_.notify_one();
  return true;
}

std::optional<std::string> RecoveryRefreshQueue::next(const Context& ctx, std::chrono::steady_clock::time_point until) {
  // Registered before the lock is taken: an ended context runs the callback
  // at once on this thread.
  auto wake = ctx.onDone([this] {
    const std::lock_guard lock(mu_);
    ready_.notify_all();
  });
  std::unique_lock lock(mu_);
  ready_.wait_until(lock, until, [&] { return !agents_.empty() || ctx.done(); });
  if (agents_.empty() || ctx.done()) return std::nullopt;
  std::string agent = std::move(agents_.front());
  agents_.pop_front();
  return agent;
}

std::size_t RecoveryRefreshQueue::size() {
  const std::lock_guard lock(mu_);
  return agents_.size();
}

}  // namespace orvane::taskdaemon
