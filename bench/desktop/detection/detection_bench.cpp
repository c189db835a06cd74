// Detection and the environment check run in parallel, measured beside
// their serial reference in the same run:
//   eight catalog agents whose detection takes 200 ms each  vs  one such
//                                                               detection
//   an environment report of seven tools whose version      vs  the slowest
//   probe takes 200 ms each                                     probe alone
// Usage: detection_bench [rounds]  (bench/desktop/detection/run.sh builds
// and runs it). Prints the medians and their ratios.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/agents/detection.h"
#include "desktop/agents/environment_report.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/task_store.h"
#include "support/fake_platform.h"
#include "support/platform_documents.h"
#include "support/recording_agent.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::desktop;
using Clock = std::chrono::steady_clock;

double millisOf(const auto& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void writeTool(const fs::path& file, const std::string& body) {
  testing::writeFile(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const testing::TempDir dir;
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  // The runtime-profile mode asks node and npm for their versions; instant
  // stand-ins keep npm's own start-up (hundreds of milliseconds of CPU)
  // out of a measurement of the desktop's parallelism.
  const fs::path stubs = dir / "stubs";
  writeTool(stubs / "node", "echo v20.0.0");
  writeTool(stubs / "npm", "echo 10.0.0");
  const std::string path = stubs.string() + ":" + std::getenv("PATH");
  const testing::ScopedEnv env({{"LOCALAPPDATA", (dir / "data").string()},
                                {"PATH", path},
                                {"XDG_RUNTIME_DIR", (dir / "run").string()},
                                {"ORVANE_API_ROUTER_ADDRESS", "127.0.0.1:0"},
                                {testing::kProfileScriptsVariable, "1"}});

  testing::FakePlatform platform;
  std::vector<nlohmann::ordered_json> catalog;
  for (int i = 0; i < 8; ++i) {
    const std::string id = fmt::format("agent-{}", i);
    catalog.push_back(testing::catalogEntryDocument(id));
    auto config = testing::runtimeConfigDocument(id, "linux-x64");
    config["workflows"][0]["operation"] = "detect";
    config["scripts"][0]["content"] = R"(sleep 0.2; echo '{"status":"installed","version":"1.0.0"}')";
    platform.publish("/v1/agents/" + id + "/runtime-config", config.dump(), "\"" + id + "\"");
  }
  const std::string answer = testing::catalogAnswer(catalog);
  platform.route("GET", "/v1/agents/catalog",
                 [&](const testing::RecordedRequest&) { return testing::jsonReply(200, answer); });

  const fs::path agent = fs::canonical(ORVANE_AGENT_RECORDING);
  ClientDiagnostics::Wiring diagnosticsWiring;
  diagnosticsWiring.enabled = [] { return false; };
  ClientDiagnostics diagnostics(std::move(diagnosticsWiring));
  DaemonClientWiring wiring;
  wiring.locateAgent = [&] { return locateAgentProgram({.resources = agent.parent_path(), .program = std::nullopt}); };
  wiring.diagnostics = &diagnostics;
  wiring.reportLine = [](std::string_view) {};
  TaskStore store(std::move(wiring));

  // Seven tools, each slow to name its version; npm's prefix answers at once.
  const fs::path bin = dir / "bin";
  for (const char* tool : {"node", "python3", "uv", "git", "ffmpeg", "rg"}) writeTool(bin / tool, "/bin/sleep 0.2; echo v20.0.0");
  writeTool(bin / "npm", "if [ \"$1\" = prefix ]; then echo /tmp; else /bin/sleep 0.2; echo 10.0.0; fi");
  EnvironmentSources sources;
  sources.path = bin.string();
  sources.npmConfigPrefix = std::nullopt;
  sources.diskFolder = dir.path();

  // Warm up the daemon, the caches and the page cache of the programs.
  (void)detectCatalogAgents(store, platform.baseURL(), std::nullopt);
  (void)buildEnvironmentReport(sources);

  std::vector<double> one, eight, probe, report;
  for (int round = 0; round < rounds; ++round) {
    one.push_back(millisOf([&] { (void)detectAgent(store, "agent-0", platform.baseURL(), std::nullopt); }));
    eight.push_back(millisOf([&] {
      auto all = detectCatalogAgents(store, platform.baseURL(), std::nullopt);
      if (!all || all->size() != 8 || (*all)[7].status != "installed") std::abort();
    }));
    const SearchDirs dirs = toolSearchDirs(sources);
    probe.push_back(millisOf([&] { (void)probeToolVersion("node", 18, dirs, sources.probeLimit); }));
    report.push_back(millisOf([&] { (void)buildEnvironmentReport(sources); }));
  }

  if (std::getenv("DETECTION_BENCH_PHASES") != nullptr) {
    fmt::print("catalog {:.0f} ms, state read {:.0f} ms, profile fetch {:.0f} ms\n",
               millisOf([&] { (void)readAgentCatalog(store, platform.baseURL()); }),
               millisOf([&] { (void)installedAgentVersion(store, "agent-0"); }),
               millisOf([&] {
                 (void)fetchRuntimeProfile(store, platformRequestForAgent("agent-0", platform.baseURL(), std::nullopt),
                                           defaultRuntimeProfile("agent-0"), "detect");
               }));
  }
  const double oneMs = median(one), eightMs = median(eight), probeMs = median(probe), reportMs = median(report);
  fmt::print("detection: one agent {:.0f} ms, eight agents {:.0f} ms, ratio {:.2f} (target <= 1.5)\n", oneMs, eightMs,
             eightMs / oneMs);
  fmt::print("environment: slowest probe alone {:.0f} ms, whole report {:.0f} ms, ratio {:.2f} (target <= 1.2)\n",
             probeMs, reportMs, reportMs / probeMs);
  for (int i = 0; i < 5 && findDaemonProcess(dir / "data" / "Orvane" / "task-daemon"); ++i)
    stopRecordedDaemon(dir / "data" / "Orvane" / "task-daemon", std::chrono::seconds(3));
  return 0;
}
