// One page of the session manager's list from a daemon that holds many
// stored sessions, beside a ping and the same page from an empty daemon,
// all measured in the same run over the daemon's socket:
//   session_page_bench [--sessions N] [--calls C] [--runs R]
// (bench/taskdaemon/run.sh builds and runs it). Printed per run: p50 and
// p99 of a 20-session page of N sessions, of the page of an empty daemon
// and of a ping, and the page's cost above the ping.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/localstore/store.h"
#include "agent/taskdaemon/sessions/session_persistence.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

struct Options {
  int sessions = 1000;
  int calls = 400;
  int runs = 3;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (flag == "--sessions") options.sessions = value;
    if (flag == "--calls") options.calls = value;
    if (flag == "--runs") options.runs = value;
  }
  return options;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// `count` stopped sessions of three agents, stored the way an older daemon
// left them (read back and moved into the sessions table at start).
void storeSessions(const std::filesystem::path& stateDir, int count) {
  std::filesystem::create_directories(stateDir);
  auto store = localstore::Store::open(stateDir / "state.db");
  if (!store) {
    fmt::print(stderr, "open store: {}\n", store.error().message());
    std::exit(1);
  }
  json::Value sessions = json::Value::array();
  const char* agents[] = {"codex", "claude-code", "gemini"};
  for (int i = 0; i < count; ++i) {
    sessions.push_back({{"sessionId", fmt::format("bench-{:05}", i)},
                        {"agentId", agents[i % 3]},
                        {"name", fmt::format("会话 {}", i)},
                        {"status", "exited"},
                        {"workingDirectory", fmt::format("/home/user/project-{}", i % 40)},
                        {"startedAt", fmt::format("2026-01-{:02}T{:02}:{:02}:00Z", 1 + i % 28, i % 24, i % 60)},
                        {"stoppedAt", fmt::format("2026-02-{:02}T{:02}:{:02}:00Z", 1 + i % 28, i % 24, (i * 7) % 60)}});
  }
  if (auto put = (*store)->put(taskdaemon::kLegacySessionsKey, sessions); !put) {
    fmt::print(stderr, "store sessions: {}\n", put.error().message());
    std::exit(1);
  }
}

// Latencies in milliseconds of `calls` requests, after 50 untimed ones.
std::vector<double> time(const testing::TestDaemon& daemon, const json::Value& request, int calls) {
  std::vector<double> samples;
  for (int i = 0; i < 50 + calls; ++i) {
    const auto start = Clock::now();
    const json::Value reply = daemon.ask(request);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!reply.is_object() || !reply.value("ok", false)) {
      fmt::print(stderr, "request failed: {}\n", json::marshal(reply));
      std::exit(1);
    }
    if (i >= 50) samples.push_back(ms);
  }
  return samples;
}

struct Run {
  std::vector<double> page;
  std::vector<double> emptyPage;
  std::vector<double> ping;
};

std::vector<double> pageLatencies(int sessions, int calls, std::vector<double>* ping) {
  const testing::TempDir dir;
  testing::TestDaemon daemon(ORVANE_AGENT_BIN, dir);
  storeSessions(daemon.stateDir, sessions);
  if (!daemon.start()) std::exit(1);
  const json::Value page = {{"action", "session_list_page"}, {"sessionPageSize", 20}};
  const json::Value listed = daemon.ask(page);
  if (sessions > 0 && (!listed.contains("sessions") || listed["sessions"].size() != 20)) {
    fmt::print(stderr, "the daemon did not list the stored sessions: {}\n", json::marshal(listed).substr(0, 300));
    std::exit(1);
  }
  std::vector<double> samples = time(daemon, page, calls);
  if (ping != nullptr) *ping = time(daemon, {{"action", "ping"}}, calls);
  daemon.stop();
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  fmt::print("20-session page of {} stored sessions vs the empty daemon's page and a ping, {} calls each\n",
             options.sessions, options.calls);
  fmt::print("{:>4} {:>12} {:>12} {:>12} {:>12} {:>12} {:>12} {:>14}\n", "run", "page p50", "page p99", "empty p50",
             "empty p99", "ping p50", "ping p99", "page-ping p50");
  std::vector<double> added;
  std::vector<double> ratio;
  for (int run = 1; run <= options.runs; ++run) {
    Run r;
    r.page = pageLatencies(options.sessions, options.calls, &r.ping);
    r.emptyPage = pageLatencies(0, options.calls, nullptr);
    const double pageP50 = percentile(r.page, 0.5);
    const double pingP50 = percentile(r.ping, 0.5);
    added.push_back(pageP50 - pingP50);
    ratio.push_back(pageP50 / percentile(r.emptyPage, 0.5));
    fmt::print("{:>4} {:>10.3f}ms {:>10.3f}ms {:>10.3f}ms {:>10.3f}ms {:>10.3f}ms {:>10.3f}ms {:>12.3f}ms\n", run,
               pageP50, percentile(r.page, 0.99), percentile(r.emptyPage, 0.5), percentile(r.emptyPage, 0.99), pingP50,
               percentile(r.ping, 0.99), pageP50 - pingP50);
  }
  const auto [addedMin, addedMax] = std::minmax_element(added.begin(), added.end());
  const auto [ratioMin, ratioMax] = std::minmax_element(ratio.begin(), ratio.end());
  fmt::print("page of {} sessions: {:.3f}-{:.3f} ms above a ping; {:.2f}-{:.2f}x the empty daemon's page\n",
             options.sessions, *addedMin, *addedMax, *ratioMin, *ratioMax);
  return 0;
}
