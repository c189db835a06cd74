#include "agent/installedge/edge_selector.h"

#include <algorithm>
#include <thread>

#include "common/encoding.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/network_interfaces.h"
#include "platform/thread.h"

namespace orvane::installedge {
namespace {

using namespace std::chrono_literals;

constexpr double kProbeBytes = 262144;
constexpr std::size_t kProbesAtOnce = 4;
constexpr std::size_t kBatchSize = 8;
constexpr std::size_t kCandidates = 16;
constexpr auto kWindow = 300s;
constexpr int kRoundsPerWindow = 3;
constexpr auto kRefreshGap = 15s;
constexpr auto kFreshAgain = 300s;
constexpr auto kLiveRateFresh = 120s;
constexpr double kSlowEdge = 131072;
constexpr auto kBlock = 30s;
constexpr auto kSampleDuration = 10s;
constexpr std::int64_t kSampleBytes = 262144;
constexpr std::size_t kHistoryEntries = 32;
constexpr auto kHistoryAge = 24h;
constexpr auto kSaveGap = 30s;
constexpr std::int64_t kHistoryFileLimit = 65536;
constexpr int kSampleStepsPerPrefix = 8;
constexpr int kSampleStepsInAll = 256;

// Serialises every history file read and write of the process.
std::mutex historyFileLock;

bool isSet(TimePoint t) { return t != TimePoint{}; }

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

bool withinHistoryAge(TimePoint observed, TimePoint now) {
  const auto age = now - observed;
  return age >= 0s && age <= kHistoryAge;
}

void sortByRate(std::vector<EdgeHistoryEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const EdgeHistoryEntry& a, const EdgeHistoryEntry& b) { return a.rate > b.rate; });
  if (entries.size() > kHistoryEntries) entries.resize(kHistoryEntries);
}

// The probes of one round, at most four at a time.
class ProbeRound {
 public:
  ProbeRound(const Context& ctx, const ProbeFunction& probe, std::chrono::milliseconds limit)
      : ctx_(ctx), probe_(probe), limit_(limit) {}

  void run(const std::vector<std::string>& batch) {
    auto wake = ctx_.onDone([this] {
      std::lock_guard lock(mu_);
      changed_.notify_all();
    });
    std::vector<std::thread> started;
    for (const std::string& address : batch) {
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return running_ < kProbesAtOnce || ctx_.done(); });
        if (ctx_.done()) break;
        ++running_;
      }
      try {
        started.push_back(platform::startThread("edge-probe", [this, address] { probeOne(address); }));
      } catch (const std::system_error&) {
        std::lock_guard lock(mu_);
        --running_;
        failed_.push_back(address);
      }
    }
    for (std::thread& t : started) t.join();
    std::stable_sort(successes_.begin(), successes_.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
  }

  const std::vector<std::pair<std::string, std::chrono::nanoseconds>>& successes() const { return successes_; }
  const std::vector<std::string>& failed() const { return failed_; }

 private:
  void probeOne(const std::string& address) {
    const Context limited = Context::withTimeout(ctx_, limit_);
    const auto elapsed = probe_(limited, address);
    limited.cancel();
    std::lock_guard lock(mu_);
    if (elapsed) {
      successes_.emplace_back(address, *elapsed);
    } else if (!ctx_.done()) {
      failed_.push_back(address);
    }
    --running_;
    changed_.notify_all();
  }

  const Context& ctx_;
  const ProbeFunction& probe_;
  const std::chrono::milliseconds limit_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> successes_;
  std::vector<std::string> failed_;
};

}  // namespace

std::unique_ptr<EdgeSelector> EdgeSelector::create(const std::optional<Policy>& policy,
                                                   const std::vector<std::string>& edgeAddresses,
                                                   std::string_view workerUrl, EdgeSelectorEnvironment environment) {
  Policy effective = policy ? *policy : Policy{edgeAddresses, {}, {}};
  if (effective.empty()) return nullptr;
  if (!environment.cacheDir) environment.cacheDir = [] { return platform::userCacheDir(); };
  if (!environment.networks) environment.networks = [] { return platform::activeInterfaceAddresses(); };
  const std::filesystem::path path =
      edgeHistoryPath(environment.cacheDir(), workerUrl, effective, environment.networks());
  auto selector = std::make_unique<EdgeSelector>(std::move(effective), path.string(), std::move(environment));
  selector->loadHistory();
  return selector;
}

EdgeSelector::EdgeSelector(Policy policy, std::string historyPath, EdgeSelectorEnvironment environment)
    : policy_(std::move(policy)),
      environment_(std::move(environment)),
      historyPath_(std::move(historyPath)),
      addresses_(policy_.addresses) {
  if (!policy_.prefixes.empty()) {
    if (const auto bytes = environment_.random(2); bytes && bytes->size() == 2) {
      const unsigned value = (static_cast<unsigned char>((*bytes)[0]) << 8) | static_cast<unsigned char>((*bytes)[1]);
      prefixCursor_ = value % policy_.prefixes.size();
    }
  }
}

void EdgeSelector::loadHistory() {
  if (historyPath_.empty()) return;
  std::lock_guard fileLock(historyFileLock);
  const auto status = platform::fileStatus(historyPath_);
  if (!status || status->size > kHistoryFileLimit) return;
  const auto text = platform::readFile(historyPath_);
  if (!text || static_cast<std::int64_t>(text->size()) > kHistoryFileLimit) return;
  auto entries = decodeEdgeHistory(*text);
  if (!entries) return;
  const TimePoint now = environment_.now();
  std::erase_if(*entries, [&](const EdgeHistoryEntry& e) {
    return e.address.empty() || !policy_.allows(e.address) || !(e.rate > 0) || !withinHistoryAge(e.observed, now);
  });
  sortByRate(*entries);
  history_ = std::move(*entries);
}

void EdgeSelector::saveHistoryLocked(TimePoint now) {
  if (historyPath_.empty() || (isSet(historySaved_) && now - historySaved_ < kSaveGap)) return;
  std::map<std::string, EdgeHistoryEntry> byAddress;
  for (const EdgeHistoryEntry& e : history_) {
    if (withinHistoryAge(e.observed, now) && policy_.allows(e.address) && !blockedLocked(e.address, now)) {
      byAddress[e.address] = e;
    }
  }
  for (const auto& [address, probeRate] : probeRates_) {
    if (address.empty() || !policy_.allows(address)) continue;
    if (blockedLocked(address, now)) {
      byAddress.erase(address);
      continue;
    }
    const double live = freshLiveRateLocked(address, now);
    const double rate = live > 0 ? live : probeRate;
    TimePoint when = measuredAt_.contains(address) ? measuredAt_.at(address) : TimePoint{};
    if (const auto q = quality_.find(address); q != quality_.end()) when = std::max(when, q->second.observed);
    if (rate > 0 && isSet(when)) byAddress[address] = EdgeHistoryEntry{address, rate, when};
  }
  std::vector<EdgeHistoryEntry> entries;
  for (auto& [address, entry] : byAddress) entries.push_back(std::move(entry));
  sortByRate(entries);
  const std::string text = encodeEdgeHistory(entries);

  std::lock_guard fileLock(historyFileLock);
  const std::filesystem::path folder = historyPath_.parent_path();
  if (!platform::ensureDir(folder, 0700)) return;
  const auto suffix = environment_.random(8);
  if (!suffix) return;
  const std::filesystem::path temp = folder / (".history-" + encoding::hexEncode(*suffix));
  if (platform::createExclusiveFile(temp, text, 0600) && platform::renameFile(temp, historyPath_)) historySaved_ = now;
  platform::removeFile(temp);
}

bool EdgeSelector::blockedLocked(const std::string& address, TimePoint now) const {
  const auto q = quality_.find(address);
  return q != quality_.end() && now < q->second.blockedUntil;
}

double EdgeSelector::freshLiveRateLocked(const std::string& address, TimePoint now) const {
  const auto q = quality_.find(address);
  if (q == quality_.end() || q->second.rate <= 0 || now - q->second.observed >= kLiveRateFresh) return 0;
  return q->second.rate;
}

double EdgeSelector::effectiveRateLocked(const std::string& address, TimePoint now) const {
  if (const double live = freshLiveRateLocked(address, now); live > 0) return live;
  const auto probe = probeRates_.find(address);
  return probe == probeRates_.end() ? 0 : probe->second;
}

std::vector<std::string> EdgeSelector::nextBatchLocked(TimePoint now) {
  std::erase_if(recent_, [&](const auto& item) { return now - item.second >= kFreshAgain; });
  std::vector<std::string> batch{""};
  const bool policyNamesEdges = !policy_.addresses.empty() || !policy_.prefixes.empty();
  const auto add = [&](const std::string& address, bool fresh) {
    if (std::find(batch.begin(), batch.end(), address) != batch.end() || batch.size() >= kBatchSize) return;
    if (!address.empty() && policyNamesEdges && !policy_.allows(address)) return;
    if (blockedLocked(address, now)) return;
    if (fresh && recent_.contains(address)) return;
    batch.push_back(address);
    recent_[address] = now;
  };
  for (std::size_t i = 0; i < ranked_.size() && batch.size() < 3; ++i) add(ranked_[i], false);
  for (std::size_t i = 0; i < history_.size() && batch.size() < 3; ++i) {
    if (withinHistoryAge(history_[i].observed, now)) add(history_[i].address, true);
  }
  const auto rotateAddresses = [&](bool fresh, std::size_t until) {
    for (std::size_t step = 0; step < addresses_.size() && batch.size() < until; ++step) {
      add(addresses_[addressCursor_++ % addresses_.size()], fresh);
    }
  };
  rotateAddresses(true, 5);
  if (!policy_.prefixes.empty()) {
    const int steps = std::min(kSampleStepsInAll, kSampleStepsPerPrefix * static_cast<int>(policy_.prefixes.size()));
    for (int step = 0; step < steps && batch.size() < kBatchSize; ++step) {
      const std::string& p = policy_.prefixes[prefixCursor_++ % policy_.prefixes.size()];
      if (const auto drawn = sample(p, environment_.random)) add(*drawn, true);
    }
  }
  rotateAddresses(false, kBatchSize);
  return batch;
}

bool EdgeSelector::needsExpansionLocked(TimePoint now) const {
  if (degradedAt_ > lastBatch_ || ranked_.empty()) return true;
  return std::none_of(ranked_.begin(), ranked_.end(), [&](const std::string& address) {
    return !blockedLocked(address, now) && effectiveRateLocked(address, now) >= kSlowEdge;
  });
}

void EdgeSelector::rankLocked(TimePoint now) {
  std::stable_sort(ranked_.begin(), ranked_.end(), [&](const std::string& a, const std::string& b) {
    const bool blockedA = blockedLocked(a, now), blockedB = blockedLocked(b, now);
    if (blockedA != blockedB) return !blockedA;
    return effectiveRateLocked(a, now) > effectiveRateLocked(b, now);
  });
}

void EdgeSelector::forgetHistoryLocked(const std::string& address) {
  const auto removed = std::erase_if(history_, [&](const EdgeHistoryEntry& e) { return e.address == address; });
  if (removed > 0 || probeRates_.contains(address)) historySaved_ = {};
}

std::vector<std::string> EdgeSelector::candidates(const Context& ctx, const ProbeFunction& probe) {
  // Registered before the lock is taken: an ended context runs it at once.
  auto wake = ctx.onDone([this] {
    std::lock_guard lock(mu_);
    roundEnded_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (true) {
    const TimePoint now = environment_.now();
    const bool refresh = isSet(lastBatch_) && needsExpansionLocked(now) && now - lastBatch_ >= kRefreshGap &&
                         rounds_ < kRoundsPerWindow;
    if (isSet(expires_) && now < expires_ && !refresh) {
      rankLocked(now);
      return ranked_;
    }
    if (!ready_) return runRound(lock, ctx, probe, now);
    const std::shared_ptr<Round> round = ready_;
    roundEnded_.wait(lock, [&] { return round->done || ctx.done(); });
    if (!round->done) return {};
  }
}

std::vector<std::string> EdgeSelector::runRound(std::unique_lock<std::mutex>& lock, const Context& ctx,
                                                const ProbeFunction& probe, TimePoint now) {
  const auto round = std::make_shared<Round>();
  ready_ = round;
  if (!isSet(windowStarted_) || now - windowStarted_ >= kWindow) {
    windowStarted_ = now;
    rounds_ = 0;
  }
  ++rounds_;
  lastBatch_ = now;
  const std::vector<std::string> batch = nextBatchLocked(now);

  lock.unlock();
  ProbeRound probes(ctx, probe, environment_.probeLimit);
  probes.run(batch);
  lock.lock();

  const TimePoint finished = environment_.now();
  for (const std::string& address : probes.failed()) forgetHistoryLocked(address);
  for (auto it = measuredAt_.begin(); it != measuredAt_.end();) {
    if (finished - it->second >= kFreshAgain) {
      probeRates_.erase(it->first);
      it = measuredAt_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& address : batch) {
    probeRates_.erase(address);
    measuredAt_.erase(address);
  }
  for (const auto& [address, elapsed] : probes.successes()) {
    if (elapsed <= 0ns) continue;
    probeRates_[address] = kProbeBytes / seconds(elapsed);
    measuredAt_[address] = finished;
  }
  ranked_.clear();
  for (const auto& [address, rate] : probeRates_) ranked_.push_back(address);  // the map keeps text order
  rankLocked(finished);
  if (ranked_.size() > kCandidates) ranked_.resize(kCandidates);
  saveHistoryLocked(finished);
  expires_ = windowStarted_ + kWindow;
  round->done = true;
  ready_.reset();
  roundEnded_.notify_all();
  return ranked_;
}

void EdgeSelector::observe(const std::string& address, std::int64_t bytes, std::chrono::nanoseconds duration) {
  if (duration < kSampleDuration || bytes < kSampleBytes) return;
  std::lock_guard lock(mu_);
  const TimePoint now = environment_.now();
  const double sampleRate = static_cast<double>(bytes) / seconds(duration);
  const double old = freshLiveRateLocked(address, now);
  Quality& q = quality_[address];
  q.rate = old > 0 ? old / 2 + sampleRate / 2 : sampleRate;
  q.observed = now;
  if (q.rate < kSlowEdge) degradedAt_ = now;
  rankLocked(now);
  saveHistoryLocked(now);
}

void EdgeSelector::penalize(const std::string& address) {
  std::lock_guard lock(mu_);
  const TimePoint now = environment_.now();
  quality_[address].blockedUntil = now + kBlock;
  degradedAt_ = now;
  forgetHistoryLocked(address);
  saveHistoryLocked(now);
  if (const auto it = std::find(ranked_.begin(), ranked_.end(), address); it != ranked_.end()) {
    std::rotate(it, it + 1, ranked_.end());
  }
}

}  // namespace orvane::installedge
