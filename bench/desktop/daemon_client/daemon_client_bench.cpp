// The desktop's daemon client beside the bare agent program, in one run:
//   cold ensure (no daemon -> ready)  vs  `orvane-agent daemon` started and
//                                         `task --action ping` run until one
//                                         answers
//   state_get through runTaskHelper   vs  one bare `task --action state_get`
// Each pair is measured interleaved, in a private data root, runtime folder
// and router address. Usage: daemon_client_bench [cold runs] [state_get runs]
// (bench/desktop/daemon_client/run.sh builds and runs it).

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bare_agent.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_endpoint.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::desktop;
using Clock = std::chrono::steady_clock;

const fs::path kAgent = fs::canonical(ORVANE_AGENT_BIN);

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The agent program to its end, its output read; its exit code.
int runAgent(const std::vector<std::string>& args, std::string* out = nullptr) {
  return orvane::bench::runToEnd(kAgent, args, out);
}

// Start of `orvane-agent daemon` to its first answered ping, pinging back to
// back.
double bareColdStart(const fs::path& stateDir) {
  platform::SpawnOptions options;
  options.program = kAgent.string();
  options.args = {kAgent.string(), "daemon", "--endpoint", std::string(kDaemonEndpoint), "--state-dir",
                  stateDir.string(), "--version", "0.2.152"};
  options.newSession = true;
  const auto start = Clock::now();
  auto daemon = platform::spawnProcess(options);
  if (!daemon) std::abort();
  while (runAgent({"task", "--endpoint", std::string(kDaemonEndpoint), "--action", "ping"}) != 0) {
  }
  const double elapsed = millisSince(start);
  (void)daemon->killNow();
  (void)daemon->wait();
  return elapsed;
}

DaemonClientWiring wiring(ClientDiagnostics& diagnostics, fs::path data) {
  DaemonClientWiring wiring;
  wiring.locateAgent = [] { return locateAgentProgram({.resources = std::nullopt, .program = kAgent.parent_path()}); };
  wiring.dataDirectory = [data]() -> Result<fs::path> { return data; };
  wiring.diagnostics = &diagnostics;
  return wiring;
}

double ensureColdStart(ClientDiagnostics& diagnostics, const fs::path& data) {
  double elapsed = 0;
  {
    TaskStore store(wiring(diagnostics, data));
    const auto start = Clock::now();
    auto endpoint = ensureTaskDaemon(store);
    elapsed = millisSince(start);
    if (!endpoint) {
      fmt::print(stderr, "ensure failed: {}\n", endpoint.error().message());
      std::exit(1);
    }
  }
  stopRecordedDaemon(data / kDaemonStateFolder, std::chrono::seconds(3));
  return elapsed;
}

void report(const char* name, const std::vector<double>& desktop, const std::vector<double>& bare) {
  const double d50 = percentile(desktop, 0.5);
  const double b50 = percentile(bare, 0.5);
  fmt::print("{:<10} desktop p50 {:8.2f} ms p90 {:8.2f} ms | bare p50 {:8.2f} ms p90 {:8.2f} ms | "
             "ratio {:.2f}, desktop - bare {:+.2f} ms\n",
             name, d50, percentile(desktop, 0.9), b50, percentile(bare, 0.9), d50 / b50, d50 - b50);
}

}  // namespace

int main(int argc, char** argv) {
  const int coldRuns = argc > 1 ? std::atoi(argv[1]) : 15;
  const int stateRuns = argc > 2 ? std::atoi(argv[2]) : 300;
  char pattern[] = "/tmp/orvane-daemon-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
  ::setenv("ORVANE_API_ROUTER_ADDRESS", "127.0.0.1:0", 1);
  ClientDiagnostics diagnostics({.enabled = [] { return false; },
                                 .logDirectory = {},
                                 .unixMillis = {},
                                 .replaceFile = {},
                                 .showFolder = {}});

  std::vector<double> cold, coldBare;
  for (int i = 0; i < coldRuns; ++i) {
    coldBare.push_back(bareColdStart(root / fmt::format("bare-{}", i)));
    cold.push_back(ensureColdStart(diagnostics, root / fmt::format("data-{}", i)));
  }

  std::vector<double> get, getBare;
  {
    TaskStore store(wiring(diagnostics, root / "data-state"));
    auto endpoint = ensureTaskDaemon(store);
    if (!endpoint) std::abort();
    const json::Value payload = {{"key", "bench"}};
    const std::vector<std::string> bareArgs = {"task", "--endpoint", *endpoint, "--action", "state_get", "--key",
                                               "bench"};
    for (int i = 0; i < stateRuns; ++i) {
      auto start = Clock::now();
      if (!runTaskHelper(store, *endpoint, "state_get", std::nullopt, payload)) std::abort();
      get.push_back(millisSince(start));
      std::string out;
      start = Clock::now();
      if (runAgent(bareArgs, &out) != 0) std::abort();
      getBare.push_back(millisSince(start));
    }
  }
  stopRecordedDaemon(root / "data-state" / kDaemonStateFolder, std::chrono::seconds(3));

  fmt::print("daemon client beside the bare agent program ({} cold starts, {} state_get runs)\n", coldRuns, stateRuns);
  report("cold", cold, coldBare);
  report("state_get", get, getBare);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
