// The desktop's command round trip and its session channel in the real
// window (driven through WebKitWebDriver), beside their references measured
// in the same run against the same daemon, which holds S sessions:
//   session_list: window.__ORVANE_SHELL__.invoke in the page (page ->
//     desktop -> task helper -> daemon -> page), timed in the page  vs  the
//     bare `orvane-agent task --action session_list` run to its end, timed
//     here; the command's body called in this process shows the share of
//     the window and the bridge
//   stream: session_stream_start's channel into a page callback that decodes
//     and counts the bytes  vs  the desktop's stream pump into a C++ sink
//     that does the same, on the same session, the order alternating; the
//     session writes M MB of coloured lines per "go" line it reads
// Usage: command_roundtrip_bench [--calls N] [--rounds R] [--sessions S]
//                                [--megabytes M] [--streams K]
// (bench/desktop/command_roundtrip/run.sh builds and runs it).

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bare_agent.h"
#include "common/encoding.h"
#include "desktop/daemonclient/agent_program.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/session_list.h"
#include "desktop/sessions/session_store.h"
#include "desktop/sessions/session_stream.h"
#include "support/desktop_daemons.h"
#include "page_clock.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_daemon.h"
#include "support/webdriver.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::desktop;
using namespace std::chrono_literals;
using bench::percentile;
using Clock = std::chrono::steady_clock;

const fs::path kDesktop = fs::canonical(ORVANE_DESKTOP_BIN);
const fs::path kAgent = kDesktop.parent_path() / "orvane-agent";
constexpr std::string_view kStreamSession = "bench-stream";
constexpr int kChunk = 50;  // calls per turn of each side (and per page script, well inside the driver's 30 s)

struct Options {
  int calls = 1000;
  int rounds = 2;
  int sessions = 100;
  int megabytes = 50;
  int streams = 4;
};

// Opens the session manager from the navigation; true once it shows.
constexpr std::string_view kShowSessions = R"JS(
  if (document.querySelector('section.sessions-view')) return true;
  const named = (e) => (e.getAttribute('aria-label') ?? e.textContent).trim();
  [...document.querySelectorAll('button')].find((e) => named(e) === '会话管理')?.click();
  return false;
)JS";

constexpr std::string_view kInvoke = R"JS(
const done = arguments[arguments.length - 1];
window.__ORVANE_SHELL__.invoke(arguments[0], arguments[1])
  .then((value) => done({ value }), (e) => done({ error: String(e) }));
)JS";

// arguments: count, done
const std::string kTimedList = bench::withPageClock(R"JS(
const [count, done] = arguments;
timedCalls(() => window.__ORVANE_SHELL__.invoke('session_list'), count)
  .then((samples) => done({ samples }), (error) => done({ error: String(error) }));
)JS");

// The page's side of one flood: opens the stream on a counting channel, lets
// the helper attach, sends the go line and times until the end marker.
// arguments: sessionId, run, done
constexpr std::string_view kPageFlood = R"JS(
const [sessionId, run, done] = arguments;
const shell = window.__ORVANE_SHELL__;
const marker = 'DONE-' + run;
let counting = false, bytes = 0, tail = '', start = 0, finished = false, streamId = null, channel = null;
const finish = (result) => {
  if (finished) return;
  finished = true;
  shell.closeChannel(channel);
  if (streamId !== null) shell.invoke('session_stream_close', { streamId }).catch(() => {});
  done(result);
};
channel = shell.channel((message) => {
  if (finished) return;
  if (message.type !== 'data') return finish({ error: 'the stream ended: ' + JSON.stringify(message) });
  const text = atob(message.data);
  if (!counting) return;
  bytes += text.length;
  const seen = tail + text;
  if (seen.includes(marker)) return finish({ bytes, ms: performance.now() - start });
  tail = seen.slice(-marker.length);
});
shell.invoke('session_stream_start', { sessionId, onEvent: channel }).then((id) => {
  streamId = id;
  setTimeout(() => {
    counting = true;
    start = performance.now();
    shell.invoke('session_write', { sessionId, data: btoa('go ' + run + '\n') })
      .catch((e) => finish({ error: String(e) }));
  }, 300);
}, (e) => finish({ error: String(e) }));
)JS";

[[noreturn]] void quit(std::string_view what, std::string_view why) {
  fmt::print(stderr, "{}: {}\n", what, why);
  std::exit(1);
}

// The session's program: per "go <run>" line, `megabytes` of coloured lines
// and then the marker "DONE-<run>" (no echo of the go line).
std::string floodScript(int megabytes) {
  return fmt::format("stty -echo; while read -r go run; do "
                     "yes $'\\e[32mok\\e[0m \\e[1;34mline of coloured output\\e[0m 0123456789' | head -c {}; "
                     "printf '\\nDONE-%s\\n' \"$run\"; done",
                     static_cast<long long>(megabytes) * 1000 * 1000);
}

struct Flood {
  std::uint64_t bytes = 0;
  double seconds = 0;
  double megabytesPerSecond() const { return static_cast<double>(bytes) / 1e6 / seconds; }
};

// What the C++ sink saw; shared with the pump thread, which may still call
// after the flood has been measured.
struct SinkState {
  std::mutex mu;
  std::condition_variable changed;
  std::string marker;
  bool counting = false;
  std::uint64_t bytes = 0;
  std::string tail;
  std::optional<Clock::time_point> end;
  std::optional<std::string> failure;

  // One event of the pump: decoded as the page decodes it, counted once
  // the go line is on its way, searched for the end marker.
  Status take(const json::Value& event) {
    const std::lock_guard lock(mu);
    if (event.value("type", "") != "data") {
      failure = "the stream ended: " + json::marshal(event);
      changed.notify_all();
      return {};
    }
    auto decoded = encoding::base64StdDecode(event["data"].get<std::string>());
    if (!decoded) return fail(decoded.error());
    if (!counting || end) return {};
    bytes += decoded->size();
    const std::string seen = tail + *decoded;
    if (seen.find(marker) != std::string::npos) {
      end = Clock::now();
      changed.notify_all();
    }
    tail = seen.substr(seen.size() - std::min(seen.size(), marker.size()));
    return {};
  }
};

class Bench {
 public:
  Bench(const Options& options, const testing::TempDir& home, const std::map<std::string, std::string>& env)
      : options_(options),
        home_(home),
        driver_(testing::WebDriver::Options{.program = kDesktop.string(), .env = env, .screen = {1280, 800}}) {
    if (!driver_.ready()) quit("window", "the driver did not start");
    if (auto started = driver_.startSession(); !started) quit("window", started.error().message());
    for (int i = 0; i < 200; ++i) {
      auto answer = driver_.execute("return document.readyState === 'complete' && !!window.__ORVANE_SHELL__;");
      if (answer && *answer == true) break;
      std::this_thread::sleep_for(50ms);
    }
    // The desktop ensures its daemon; this process then finds the same one.
    (void)pageList();
    DaemonClientWiring wiring;
    wiring.locateAgent = [] {
      return locateAgentProgram({.resources = std::nullopt, .program = kDesktop.parent_path()});
    };
    wiring.diagnostics = &diagnostics_;
    tasks_ = std::make_unique<TaskStore>(std::move(wiring));
    auto endpoint = ensureTaskDaemon(*tasks_);
    if (!endpoint) quit("daemon", endpoint.error().message());
    endpoint_ = *endpoint;
  }

  ~Bench() {
    (void)runTaskHelper(*tasks_, endpoint_, "session_stop", std::string(kStreamSession));
    (void)driver_.endSession();
    tasks_.reset();
    stopDaemonsOf(home_);
  }

  // The flood session and sessions - 1 that end at once: what the daemon
  // lists.
  void startSessions() {
    const testing::TestDaemon specs(kAgent.string(), home_);
    const auto start = [&](const std::string& id, const std::vector<std::string>& command) {
      const json::Value spec = specs.commandSessionSpec(home_ / "sessions", id, "agent-x", command, home_.path());
      auto reply = runTaskHelper(*tasks_, endpoint_, "session_start", std::nullopt, json::Value{{"session", spec}});
      if (!reply) quit("session_start", reply.error().message());
    };
    fs::create_directories(home_ / "sessions");
    start(std::string(kStreamSession), {"bash", "-c", floodScript(options_.megabytes)});
    // A few at a time, as several windows would.
    std::atomic<int> next = 1;
    std::vector<std::thread> starters;
    for (int t = 0; t < 4; ++t) {
      starters.emplace_back([&] {
        for (int i; (i = next++) < options_.sessions;) start(fmt::format("bench-{:03}", i), {"true"});
      });
    }
    for (auto& starter : starters) starter.join();
    const auto listed = pageList();
    if (!listed.is_array() || listed.size() < static_cast<std::size_t>(options_.sessions)) {
      quit("session_list", fmt::format("the page lists {} sessions", listed.is_array() ? listed.size() : 0));
    }
  }

  // The page on the session manager, where it lists sessions. (The
  // workbench it leaves keeps its detection spinners turning while no
  // platform answers, a repaint every frame beside the measured calls.)
  void showSessionManager() {
    for (int i = 0; i < 200; ++i) {
      auto shown = driver_.execute(std::string(kShowSessions));
      if (shown && *shown == true) return;
      std::this_thread::sleep_for(50ms);
    }
    quit("window", "the session manager did not open");
  }

  // `calls` timed calls each (at most kChunk for the page), appended to
  // `samples`.
  void pageListCalls(int calls, std::vector<double>& samples) {
    auto answer = driver_.executeAsync(kTimedList, json::Value::array({calls}));
    if (!answer) quit("page session_list", answer.error().message());
    if (answer->contains("error")) quit("page session_list", (*answer)["error"].get<std::string>());
    for (const auto& sample : (*answer)["samples"]) samples.push_back(sample.get<double>());
  }

  // The command's body in this process, without the window: where the
  // page's time beyond the bare run goes.
  void bodyListCalls(int calls, std::vector<double>& samples) {
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      auto listed = listSessions(sessions_, *tasks_);
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (!listed) quit("session_list body", listed.error().message());
    }
  }

  void bareListRuns(int calls, std::vector<double>& samples) {
    const std::vector<std::string> args = {"task", "--endpoint", endpoint_, "--action", "session_list"};
    for (int i = 0; i < calls; ++i) {
      std::string out;
      const auto start = Clock::now();
      if (bench::runToEnd(kAgent, args, &out) != 0) quit("bare session_list", out);
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }

  Flood pageFlood(int run) {
    auto answer = driver_.executeAsync(kPageFlood, json::Value::array({std::string(kStreamSession), run}));
    if (!answer) quit("page stream", answer.error().message());
    if (answer->contains("error")) quit("page stream", (*answer)["error"].get<std::string>());
    settle();
    return {(*answer)["bytes"].get<std::uint64_t>(), (*answer)["ms"].get<double>() / 1000.0};
  }

  Flood sinkFlood(int run) {
    auto state = std::make_shared<SinkState>();
    state->marker = fmt::format("DONE-{}", run);
    auto streamId = startSessionStream(sessions_, *tasks_, std::string(kStreamSession),
                                       [state](const json::Value& event) { return state->take(event); });
    if (!streamId) quit("C++ stream", streamId.error().message());
    std::this_thread::sleep_for(300ms);
    Clock::time_point start;
    {
      const std::lock_guard lock(state->mu);
      state->counting = true;
      start = Clock::now();
    }
    const std::string go = fmt::format("go {}\n", run);
    const std::string session(kStreamSession);
    if (auto written = writeSessionInput(sessions_, *tasks_, session, encoding::base64StdEncode(go)); !written) {
      quit("C++ stream input", written.error().message());
    }
    Flood flood;
    {
      std::unique_lock lock(state->mu);
      const bool over = state->changed.wait_for(lock, 120s, [&] { return state->end || state->failure; });
      if (!over) quit("C++ stream", "no end");
      if (state->failure) quit("C++ stream", *state->failure);
      flood = {state->bytes, std::chrono::duration<double>(*state->end - start).count()};
    }
    (void)closeSessionStream(sessions_, *tasks_, *streamId);
    settle();
    return flood;
  }

 private:
  json::Value pageList() {
    auto answer = driver_.executeAsync(kInvoke, json::Value::array({"session_list", json::Value::object()}));
    if (!answer) quit("page session_list", answer.error().message());
    if (answer->contains("error")) quit("page session_list", (*answer)["error"].get<std::string>());
    return (*answer)["value"];
  }

  // Lets a closed stream's helper end before the next attaches.
  static void settle() { std::this_thread::sleep_for(kStreamCloseGrace + 300ms); }

  Options options_;
  const testing::TempDir& home_;
  testing::WebDriver driver_;
  ClientDiagnostics diagnostics_{
      {.enabled = [] { return false; }, .logDirectory = {}, .unixMillis = {}, .replaceFile = {}, .showFolder = {}}};
  std::unique_ptr<TaskStore> tasks_;
  std::string endpoint_;
  SessionStore sessions_;
};

std::vector<double> sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

double median(std::vector<double> values) { return percentile(sorted(std::move(values)), 0.5); }

Options parse(int argc, char** argv) {
  Options options;
  const std::map<std::string, int*> flags = {{"--calls", &options.calls},
                                              {"--rounds", &options.rounds},
                                              {"--sessions", &options.sessions},
                                              {"--megabytes", &options.megabytes},
                                              {"--streams", &options.streams}};
  for (int i = 1; i < argc; i += 2) {
    const auto flag = flags.find(argv[i]);
    if (flag == flags.end() || i + 1 >= argc) quit("usage", fmt::format("unknown or incomplete flag {}", argv[i]));
    *flag->second = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const testing::TempDir home;
  const auto env = home.childEnvironment();
  // This process reaches the window's daemon: same data root and runtime folder.
  std::map<std::string, std::optional<std::string>> own(env.begin(), env.end());
  const testing::ScopedEnv scoped(own);

  std::vector<double> page, body, bare;
  std::vector<double> pageRates, sinkRates;
  {
    auto phase = Clock::now();
    Bench bench(options, home, env);
    fmt::print("window and daemon ready in {:.1f} s\n", std::chrono::duration<double>(Clock::now() - phase).count());
    phase = Clock::now();
    bench.startSessions();
    fmt::print("{} sessions started in {:.1f} s\n", options.sessions,
               std::chrono::duration<double>(Clock::now() - phase).count());
    bench.showSessionManager();
    for (int round = 1; round <= options.rounds; ++round) {
      // The three sides take turns a chunk at a time, so that a change of
      // the machine's load falls on all of them.
      std::vector<double> pageRound, bodyRound, bareRound;
      for (int done = 0; done < options.calls; done += kChunk) {
        const int calls = std::min(kChunk, options.calls - done);
        bench.pageListCalls(calls, pageRound);
        bench.bodyListCalls(calls, bodyRound);
        bench.bareListRuns(calls, bareRound);
      }
      pageRound = sorted(std::move(pageRound));
      bodyRound = sorted(std::move(bodyRound));
      bareRound = sorted(std::move(bareRound));
      fmt::print("round {}: session_list p50/p99 page {:.2f}/{:.2f} | body {:.2f}/{:.2f} | bare {:.2f}/{:.2f} ms\n",
                 round, percentile(pageRound, 0.5), percentile(pageRound, 0.99), percentile(bodyRound, 0.5),
                 percentile(bodyRound, 0.99), percentile(bareRound, 0.5), percentile(bareRound, 0.99));
      page.insert(page.end(), pageRound.begin(), pageRound.end());
      body.insert(body.end(), bodyRound.begin(), bodyRound.end());
      bare.insert(bare.end(), bareRound.begin(), bareRound.end());
    }
    for (int run = 1; run <= options.streams; ++run) {
      Flood pageFlood, sinkFlood;
      if (run % 2 == 1) {
        sinkFlood = bench.sinkFlood(2 * run);
        pageFlood = bench.pageFlood(2 * run + 1);
      } else {
        pageFlood = bench.pageFlood(2 * run);
        sinkFlood = bench.sinkFlood(2 * run + 1);
      }
      pageRates.push_back(pageFlood.megabytesPerSecond());
      sinkRates.push_back(sinkFlood.megabytesPerSecond());
      fmt::print("stream {}: page channel {:.1f} MB/s ({:.1f} MB) | C++ sink {:.1f} MB/s ({:.1f} MB)\n", run,
                 pageRates.back(), pageFlood.bytes / 1e6, sinkRates.back(), sinkFlood.bytes / 1e6);
    }
  }

  page = sorted(std::move(page));
  body = sorted(std::move(body));
  bare = sorted(std::move(bare));
  const double p50 = percentile(page, 0.5), p99 = percentile(page, 0.99);
  const double bare50 = percentile(bare, 0.5), bare99 = percentile(bare, 0.99);
  const double pageRate = median(pageRates), sinkRate = median(sinkRates);
  const bool listMet = p50 <= bare50 + 5.0 && p99 <= bare99 + 20.0;
  const bool streamMet = pageRate >= 20.0 && pageRate >= 0.7 * sinkRate;

  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  fmt::print("\nload average at the end: {}\n", load);
  fmt::print("session_list with {} sessions, {} calls x {} rounds each side\n", options.sessions, options.calls,
             options.rounds);
  fmt::print("  page p50 {:.2f} ms = {:.2f} x bare ({:+.2f} ms)   p99 {:.2f} ms = {:.2f} x bare ({:+.2f} ms)\n", p50,
             p50 / bare50, p50 - bare50, p99, p99 / bare99, p99 - bare99);
  fmt::print("  body p50 {:.2f} ms = {:.2f} x bare   p99 {:.2f} ms = {:.2f} x bare (the command's body in C++)\n",
             percentile(body, 0.5), percentile(body, 0.5) / bare50, percentile(body, 0.99),
             percentile(body, 0.99) / bare99);
  fmt::print("  bare p50 {:.2f} ms p99 {:.2f} ms   goal (<= bare + 5 ms at p50, + 20 ms at p99) {}\n", bare50, bare99,
             listMet ? "met" : "missed");
  fmt::print("stream {} MB x {} each side (medians)\n", options.megabytes, options.streams);
  fmt::print("  page channel {:.1f} MB/s = {:.2f} x C++ sink ({:.1f} MB/s)   goal (>= 20 MB/s, >= 0.70 x) {}\n",
             pageRate, pageRate / sinkRate, sinkRate, streamMet ? "met" : "missed");
  return listMet && streamMet ? 0 : 3;
}
