// The daemon's answer to its owner behind a crowd of idle connections,
// against the same request with no crowd (the reference), side by side in
// one run. Each round: the median of 20 plain requests, then 300 idle
// connections and one request behind them; printed per round with their
// ratio, then the median ratio and its spread over the rounds.
// Usage: daemon_crowd_bench [rounds]; bench/daemon_crowd/run.sh runs it.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "support/raw_client.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCrowd = 300;
constexpr int kReferenceRequests = 20;

double askMs(const orvane::testing::TestDaemon& daemon) {
  const auto start = Clock::now();
  const auto reply = daemon.ask({{"action", "list"}}, std::chrono::seconds(30));
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!reply.value("ok", false)) fmt::print(stderr, "request failed: {}\n", reply.dump());
  return ms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(3, argc > 1 ? std::atoi(argv[1]) : 5);
  orvane::testing::TempDir dir;
  orvane::testing::TestDaemon daemon{ORVANE_AGENT_BIN, dir};
  if (!daemon.start()) return 1;
  std::vector<double> ratios;
  fmt::print("{:>6} {:>14} {:>16} {:>8}\n", "round", "reference ms", "behind crowd ms", "ratio");
  for (int round = 1; round <= rounds; ++round) {
    std::vector<double> plain;
    for (int i = 0; i < kReferenceRequests; ++i) plain.push_back(askMs(daemon));
    const double reference = median(plain);
    std::vector<orvane::UniqueFd> crowd;
    for (int i = 0; i < kCrowd; ++i) crowd.push_back(orvane::testing::connectUnix(daemon.socketPath()));
    const double behind = askMs(daemon);
    crowd.clear();
    ratios.push_back(behind / reference);
    fmt::print("{:>6} {:>14.2f} {:>16.2f} {:>8.1f}\n", round, reference, behind, ratios.back());
  }
  const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
  fmt::print("behind {} idle connections: {:.1f}x the reference (median of {} rounds, spread {:.1f}x..{:.1f}x)\n",
             kCrowd, median(ratios), rounds, *low, *high);
  daemon.stop();
  return 0;
}
