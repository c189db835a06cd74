// Page-to-desktop calls in the real window, beside the floor of any such
// call: a bare WebKitGTK window whose script message handler with reply
// answers at once (bare_webview --reply-handler). In the same run, on the
// same virtual screen, each driven through WebKitWebDriver, the page calls
// sequentially and times every call itself:
// - desktop: window.__ORVANE_SHELL__.invoke of diagnostics_settings (inline)
//   and terminal_settings (sync);
// - floor: postMessage of the same message text to the bare handler.
// The page times each call itself (page_clock.h).
//
//   bridge_bench [--calls N] [--rounds R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "page_clock.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace {

using namespace std::chrono_literals;
using orvane::bench::percentile;
using nlohmann::json;

constexpr int kChunk = 2000;  // calls per script, well inside the driver's time limit
const std::vector<std::string> kCommands = {"diagnostics_settings", "terminal_settings"};

// arguments: useShell, command, count, done
const std::string kTimedCalls = orvane::bench::withPageClock(R"JS(
const [useShell, command, count, done] = arguments;
const message = JSON.stringify({ kind: 'invoke', command, args: {} });
const call = useShell
  ? () => window.__ORVANE_SHELL__.invoke(command)
  : () => window.webkit.messageHandlers.bench.postMessage(message).then((reply) => JSON.parse(reply));
timedCalls(call, count).then((samples) => done({ samples }), (error) => done({ error: String(error) }));
)JS");

struct Target {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  bool useShell;
};

// Every sample of `calls` timed calls of each command, or an error text.
std::string runTarget(const Target& target, int calls, std::map<std::string, std::vector<double>>& samples) {
  orvane::testing::TempDir home;
  orvane::testing::WebDriver driver(orvane::testing::WebDriver::Options{
      .program = target.program, .args = target.args, .env = home.childEnvironment(), .screen = {1920, 1080}});
  if (!driver.ready()) return "the driver did not start";
  if (auto started = driver.startSession(); !started) return started.error().message();
  const std::string ready = target.useShell ? "return document.readyState === 'complete' && !!window.__ORVANE_SHELL__;"
                                            : "return document.readyState === 'complete';";
  for (int i = 0; i < 200; ++i) {
    auto answer = driver.execute(ready);
    if (answer && *answer == true) break;
    std::this_thread::sleep_for(50ms);
  }
  // Let the page's own start-up work settle.
  std::this_thread::sleep_for(2s);
  for (const std::string& command : kCommands) {
    for (int done = 0; done < calls; done += kChunk) {
      auto answer = driver.executeAsync(kTimedCalls, json::array({target.useShell, command, std::min(kChunk, calls - done)}));
      if (!answer) return answer.error().message();
      if (answer->contains("error")) return (*answer)["error"].get<std::string>();
      for (const auto& sample : (*answer)["samples"]) samples[command].push_back(sample.get<double>());
    }
  }
  (void)driver.endSession();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10'000;
  int rounds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--calls") calls = std::stoi(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  const std::vector<Target> targets = {
      {"desktop", ORVANE_DESKTOP_BIN, {"--automation"}, true},
      {"floor", ORVANE_BARE_WEBVIEW_BIN, {ORVANE_FRONTEND_DIST, "1320", "860", "--automation", "--reply-handler"}, false},
  };
  // target → command → samples (ms), pooled over the rounds, which alternate.
  std::map<std::string, std::map<std::string, std::vector<double>>> pooled;
  for (int round = 0; round < rounds; ++round) {
    for (const Target& target : targets) {
      std::map<std::string, std::vector<double>> samples;
      if (auto failed = runTarget(target, calls, samples); !failed.empty()) {
        std::cerr << target.name << ": " << failed << "\n";
        return 1;
      }
      for (auto& [command, values] : samples) {
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::printf("round %d %-7s %-21s p50 %.3f ms  p99 %.3f ms\n", round + 1, target.name.c_str(), command.c_str(),
                    percentile(sorted, 0.5), percentile(sorted, 0.99));
        auto& all = pooled[target.name][command];
        all.insert(all.end(), values.begin(), values.end());
      }
    }
  }

  std::printf("\n%d calls per command per round, %d rounds (ms)\n", calls, rounds);
  std::printf("%-7s %-21s %8s %8s %8s %8s\n", "", "", "p50", "p90", "p99", "mean");
  std::map<std::string, std::map<std::string, std::vector<double>>> sorted;
  for (auto& [target, commands] : pooled) {
    for (auto& [command, values] : commands) {
      auto& s = sorted[target][command] = values;
      std::sort(s.begin(), s.end());
      std::printf("%-7s %-21s %8.3f %8.3f %8.3f %8.3f\n", target.c_str(), command.c_str(), percentile(s, 0.5),
                  percentile(s, 0.9), percentile(s, 0.99), std::accumulate(s.begin(), s.end(), 0.0) / s.size());
    }
  }
  std::printf("\nagainst the floor (the bare handler, same message):\n");
  bool met = true;
  for (const std::string& command : kCommands) {
    const auto& desktop = sorted["desktop"][command];
    const auto& floor = sorted["floor"][command];
    const double p50 = percentile(desktop, 0.5), p99 = percentile(desktop, 0.99);
    const double floor50 = percentile(floor, 0.5), floor99 = percentile(floor, 0.99);
    const bool ok = p50 <= 1.0 && p50 <= floor50 + 0.5 && p99 <= 5.0;
    met = met && ok;
    std::printf("%-21s p50 %.3f ms = %.2f x floor (+%.3f ms)  p99 %.3f ms = %.2f x floor  goal %s%s\n",
                command.c_str(), p50, p50 / floor50, p50 - floor50, p99, p99 / floor99, ok ? "met" : "missed",
                floor99 > 5.0 ? " (the floor's own p99 is above 5 ms: the machine, not the bridge)" : "");
  }
  return met ? 0 : 3;
}
