#pragma once
// Timing calls inside the page, for the window benchmarks.
//
// performance.now() is cut to whole milliseconds in a page that is not
// cross-origin isolated, so a call starts on a tick edge and its end is
// placed between ticks by counting clock reads up to the next edge (clock
// reads per millisecond measured as the run goes).

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

// Script text that defines `timedCalls(call, count)`: 100 untimed calls,
// then `count` timed ones of the async `call`, one after the other; a
// promise of the samples in milliseconds. Put it before the script that
// uses it.
inline constexpr std::string_view kPageClock = R"JS(
const timedCalls = async (call, count) => {
  const now = () => performance.now();
  const nextTick = () => {
    const t = now();
    let reads = 0;
    let u;
    while ((u = now()) === t) reads++;
    return [u, reads];
  };
  const readsPerMs = () => {
    nextTick();
    let total = 0;
    for (let i = 0; i < 10; i++) total += nextTick()[1];
    return total / 10;
  };
  for (let i = 0; i < 100; i++) await call();
  let rate = readsPerMs();
  const samples = [];
  for (let i = 0; i < count; i++) {
    if (i % 500 === 499) rate = readsPerMs();
    const [start] = nextTick();
    await call();
    const [edge, reads] = nextTick();
    samples.push(Math.max(0, edge - start - reads / rate));
  }
  return samples;
};
)JS";

inline std::string withPageClock(std::string_view script) { return std::string(kPageClock) + std::string(script); }

// Nearest-rank percentile of sorted values (0 when there are none).
inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace orvane::bench
