#include "agent/installedge/edge_selector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace orvane::installedge {
namespace {

using namespace std::chrono_literals;

const std::string kWorkerUrl = "wss://abcdefghij01234567.tunnel.example/v1/tunnel";

std::vector<std::string> fixedAddresses(int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back("8.8.8." + std::to_string(i));
  return out;
}

// A clock the test moves, a counting random source and a cache folder of
// its own.
struct Harness {
  testing::TempDir cache;
  std::atomic<TimePoint> now{std::chrono::system_clock::now()};
  std::atomic<unsigned> counter{1};

  EdgeSelectorEnvironment environment() {
    EdgeSelectorEnvironment env;
    env.now = [this] { return now.load(); };
    env.random = [this](std::size_t n) -> Result<std::string> {
      std::string out;
      for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(counter++ & 0xff));
      return out;
    };
    env.cacheDir = [this] { return cache.path(); };
    env.networks = [] { return std::vector<std::string>{"eth0:192.0.2.10/24"}; };
    return env;
  }
  void advance(std::chrono::seconds by) { now = now.load() + by; }
  std::unique_ptr<EdgeSelector> make(const Policy& policy) {
    return EdgeSelector::create(policy, {}, kWorkerUrl, environment());
  }
};

// Probes that answer from a table (a missing address fails) and remember
// every batch.
struct FakeProbes {
  std::mutex mu;
  std::map<std::string, std::chrono::nanoseconds> elapsed;
  std::vector<std::string> probed;

  ProbeFunction function() {
    return [this](const Context&, const std::string& address) -> Result<std::chrono::nanoseconds> {
      std::lock_guard lock(mu);
      probed.push_back(address);
      const auto it = elapsed.find(address);
      if (it == elapsed.end()) return fail(Error("probe failed"));
      return it->second;
    };
  }
  std::vector<std::string> takeProbed() {
    std::lock_guard lock(mu);
    std::vector<std::string> out = std::move(probed);
    probed.clear();
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::vector<std::string> sorted(std::vector<std::string> list) {
  std::sort(list.begin(), list.end());
  return list;
}

TEST(EdgeSelectorTest, WhoGetsASelector) {
  Harness h;
  EXPECT_EQ(EdgeSelector::create(std::nullopt, {}, kWorkerUrl, h.environment()), nullptr);
  EXPECT_EQ(EdgeSelector::create(Policy{}, {"8.8.8.8"}, kWorkerUrl, h.environment()), nullptr);

  // Exclusions only: only the DNS path is probed.
  auto excludedOnly = h.make(Policy{{}, {}, {"1.1.1.1"}});
  ASSERT_NE(excludedOnly, nullptr);
  FakeProbes probes;
  probes.elapsed[""] = 100ms;
  EXPECT_EQ(excludedOnly->candidates(Context::background(), probes.function()), std::vector<std::string>{""});
  EXPECT_EQ(probes.takeProbed(), std::vector<std::string>{""});

  // A policy wins over the plain edge address list.
  auto withPolicy = EdgeSelector::create(Policy{{"8.8.8.8"}, {}, {}}, {"9.9.9.9"}, kWorkerUrl, h.environment());
  withPolicy->candidates(Context::background(), probes.function());
  EXPECT_EQ(probes.takeProbed(), (std::vector<std::string>{"", "8.8.8.8"}));
}

TEST(EdgeSelectorTest, FirstBatchFillsFixedAddressesThenPrefixSamples) {
  Harness h;
  FakeProbes probes;
  auto withPrefix = h.make(Policy{fixedAddresses(10), {"9.9.9.0/24"}, {}});
  withPrefix->candidates(Context::background(), probes.function());
  const auto batch = probes.takeProbed();
  ASSERT_EQ(batch.size(), 8u);
  EXPECT_EQ(batch[0], "");
  EXPECT_EQ(std::count_if(batch.begin(), batch.end(), [](const std::string& a) { return a.starts_with("8.8.8."); }), 4);
  EXPECT_EQ(std::count_if(batch.begin(), batch.end(), [](const std::string& a) { return a.starts_with("9.9.9."); }), 3);

  Harness plain;
  auto fixedOnly = plain.make(Policy{fixedAddresses(10), {}, {}});
  fixedOnly->candidates(Context::background(), probes.function());
  EXPECT_EQ(probes.takeProbed(), sorted({"", "8.8.8.1", "8.8.8.2", "8.8.8.3", "8.8.8.4", "8.8.8.5", "8.8.8.6", "8.8.8.7"}));
}

TEST(EdgeSelectorTest, OrderIsReusedInItsWindowAndRefreshedOnlyWhenDegraded) {
  Harness h;
  FakeProbes probes;
  probes.elapsed = {{"", 2s}, {"8.8.8.1", 100ms}, {"8.8.8.2", 500ms}};
  auto selector = h.make(Policy{fixedAddresses(10), {}, {}});
  const auto first = selector->candidates(Context::background(), probes.function());
  EXPECT_EQ(first, (std::vector<std::string>{"8.8.8.1", "8.8.8.2", ""}));
  probes.takeProbed();

  // Fast edges: the order stands for the rest of the window; a fast tunnel
  // changes nothing.
  selector->observe("8.8.8.1", 5 * 1048576, 20s);  // 262144 B/s
  h.advance(100s);
  selector->candidates(Context::background(), probes.function());
  EXPECT_TRUE(probes.takeProbed().empty());

  // A slow tunnel marks the edges degraded: a refresh round, which keeps
  // the two best of the order but skips the fixed addresses the first round
  // took (.1 to .7, still fresh) until its last step.
  selector->observe("8.8.8.2", 2 * 1048576, 20s);  // 104857 B/s
  selector->candidates(Context::background(), probes.function());
  EXPECT_EQ(probes.takeProbed(), sorted({"", "8.8.8.1", "8.8.8.2", "8.8.8.8", "8.8.8.9", "8.8.8.10", "8.8.8.3", "8.8.8.4"}));

  // Degraded again: the next refresh waits 15 s after the last round, and a
  // window holds at most three rounds.
  h.advance(1s);
  selector->observe("8.8.8.2", 2 * 1048576, 20s);
  selector->candidates(Context::background(), probes.function());
  EXPECT_TRUE(probes.takeProbed().empty());
  h.advance(15s);
  selector->candidates(Context::background(), probes.function());
  EXPECT_FALSE(probes.takeProbed().empty());
  h.advance(15s);
  selector->observe("8.8.8.2", 2 * 1048576, 20s);
  h.advance(15s);
  selector->candidates(Context::background(), probes.function());
  EXPECT_TRUE(probes.takeProbed().empty());
  // A new window starts with a new round.
  h.advance(300s);
  selector->candidates(Context::background(), probes.function());
  EXPECT_FALSE(probes.takeProbed().empty());
}

TEST(EdgeSelectorTest, APenalisedEdgeIsSkippedAndSortedLastForThirtySeconds) {
  Harness h;
  FakeProbes probes;
  probes.elapsed = {{"", 2s}, {"8.8.8.1", 100ms}, {"8.8.8.2", 500ms}};
  auto selector = h.make(Policy{fixedAddresses(2), {}, {}});
  selector->candidates(Context::background(), probes.function());
  h.advance(1s);
  selector->penalize("8.8.8.1");
  EXPECT_EQ(selector->candidates(Context::background(), probes.function()), (std::vector<std::string>{"8.8.8.2", "", "8.8.8.1"}));
  probes.takeProbed();
  h.advance(16s);  // degraded by the penalty: a refresh round runs
  selector->candidates(Context::background(), probes.function());
  EXPECT_EQ(probes.takeProbed(), sorted({"", "8.8.8.2"}));
  // Unblocked, it takes its place again by its rate.
  h.advance(31s);
  const auto later = selector->candidates(Context::background(), probes.function());
  EXPECT_TRUE(probes.takeProbed().empty());
  EXPECT_EQ(later, (std::vector<std::string>{"8.8.8.1", "8.8.8.2", ""}));
}

TEST(EdgeSelectorTest, HistoryIsSavedAndReadBackByTheNextRun) {
  Harness h;
  FakeProbes probes;
  probes.elapsed = {{"", 2s}, {"8.8.8.1", 100ms}, {"8.8.8.2", 500ms}};
  const Policy policy{fixedAddresses(2), {}, {}};
  auto selector = h.make(policy);
  selector->candidates(Context::background(), probes.function());
  const auto path = selector->historyPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.parent_path(), h.cache.path() / "Orvane" / "cache" / "install-edges");
  const auto text = platform::readFile(path);
  ASSERT_TRUE(text);
  const auto entries = decodeEdgeHistory(*text);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].address, "8.8.8.1");
  EXPECT_DOUBLE_EQ((*entries)[0].rate, 262144 / 0.1);
  EXPECT_EQ((std::filesystem::status(path).permissions() & std::filesystem::perms::all), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".history-")) << e.path();
  }

  // Another network or policy is another file.
  EXPECT_NE(edgeHistoryPath(h.cache.path(), kWorkerUrl, policy, {"wlan0:10.0.0.2/24"}), path);
  EXPECT_NE(edgeHistoryPath(h.cache.path(), kWorkerUrl, Policy{{"8.8.8.1"}, {}, {}}, {"eth0:192.0.2.10/24"}), path);
  EXPECT_TRUE(edgeHistoryPath({}, kWorkerUrl, policy, {}).empty());

  // The next run probes the remembered edges first.
  FakeProbes next;
  next.elapsed = {{"8.8.8.1", 100ms}};
  auto again = h.make(Policy{fixedAddresses(2), {}, {}});
  EXPECT_EQ(again->candidates(Context::background(), next.function()), std::vector<std::string>{"8.8.8.1"});
  // A failed probe forgets the edge at once.
  const auto after = decodeEdgeHistory(*platform::readFile(path));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].address, "8.8.8.1");
}

TEST(EdgeSelectorTest, LoadingDropsStaleFutureZeroForeignAndOversizedHistory) {
  Harness h;
  const Policy policy{fixedAddresses(10), {}, {}};
  const auto path = h.make(policy)->historyPath();
  ASSERT_TRUE(platform::ensureDir(path.parent_path(), 0700));
  const auto write = [&](const std::string& text) { ASSERT_TRUE(platform::writeWholeFile(path, text)); };
  // Without usable history a round takes "" and .1 to .7; a remembered .9
  // comes in second place and pushes .7 out.
  const auto firstBatch = [&] {
    FakeProbes probes;
    h.make(policy)->candidates(Context::background(), probes.function());
    return probes.takeProbed();
  };
  const auto withoutHistory = sorted({"", "8.8.8.1", "8.8.8.2", "8.8.8.3", "8.8.8.4", "8.8.8.5", "8.8.8.6", "8.8.8.7"});
  const auto withNine = sorted({"", "8.8.8.9", "8.8.8.1", "8.8.8.2", "8.8.8.3", "8.8.8.4", "8.8.8.5", "8.8.8.6"});
  const TimePoint now = h.now.load();
  write(encodeEdgeHistory({{"8.8.8.8", 1000, now - 25h},
                           {"8.8.8.9", 1000, now + 1h},
                           {"8.8.8.10", 0, now - 1h},
                           {"7.7.7.7", 1000, now - 1h},
                           {"", 1000, now - 1h}}));
  EXPECT_EQ(firstBatch(), withoutHistory);

  std::string kept = encodeEdgeHistory({{"8.8.8.9", 5000, now - 1h}});
  write(kept);
  EXPECT_EQ(firstBatch(), withNine);

  kept.insert(kept.size() - 1, std::string(65537 - kept.size(), ' '));
  write(kept);
  EXPECT_EQ(firstBatch(), withoutHistory);
  kept.erase(kept.size() - 2, 1);
  write(kept);
  EXPECT_EQ(firstBatch(), withNine);
  write("not json");
  EXPECT_EQ(firstBatch(), withoutHistory);
}

TEST(EdgeSelectorTest, ConcurrentCallersShareOneRoundAndAnEndedWaiterGetsNothing) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> probes{0};
  const ProbeFunction slow = [&](const Context&, const std::string& address) -> Result<std::chrono::nanoseconds> {
    ++probes;
    released.wait();
    return address.empty() ? 1s : 100ms;
  };
  auto selector = h.make(Policy{fixedAddresses(1), {}, {}});
  auto first = std::async(std::launch::async, [&] { return selector->candidates(Context::background(), slow); });
  while (probes.load() < 2) std::this_thread::sleep_for(1ms);
  auto second = std::async(std::launch::async, [&] { return selector->candidates(Context::background(), slow); });
  const Context ending = Context::withCancel(Context::background());
  auto third = std::async(std::launch::async, [&] { return selector->candidates(ending, slow); });
  ending.cancel();
  EXPECT_EQ(third.get(), std::vector<std::string>{});
  release.set_value();
  const auto order = first.get();
  EXPECT_EQ(order, (std::vector<std::string>{"8.8.8.1", ""}));
  EXPECT_EQ(second.get(), order);
  EXPECT_EQ(probes.load(), 2);
}

TEST(EdgeSelectorTest, AtMostFourProbesRunAtOnceAndAnEndedContextStartsNoMore) {
  Harness h;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  const ProbeFunction probe = [&](const Context&, const std::string&) -> Result<std::chrono::nanoseconds> {
    ++started;
    released.wait();
    return 10ms;
  };
  auto selector = h.make(Policy{fixedAddresses(10), {}, {}});
  auto round = std::async(std::launch::async, [&] { return selector->candidates(Context::background(), probe); });
  while (started.load() < 4) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 4);
  release.set_value();
  EXPECT_EQ(round.get().size(), 8u);
  EXPECT_EQ(started.load(), 8);

  Harness other;
  auto ended = other.make(Policy{fixedAddresses(10), {}, {}});
  const Context done = Context::withCancel(Context::background());
  done.cancel();
  started = 0;
  EXPECT_TRUE(ended->candidates(done, probe).empty());
  EXPECT_EQ(started.load(), 0);
}

}  // namespace
}  // namespace orvane::installedge
