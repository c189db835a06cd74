// The in-app terminal stream and the attach poll beside their floors, in one
// run against the real daemon and session hosts (each session runs the
// published start workflow of a runtime cache, one bash program):
//   stream: a program writes N MB of coloured lines; MB/s out of the pump
//           into a page channel (the desktop's channel hub, batches counted
//           on a main-thread stand-in)  vs  the bare `orvane-agent
//           terminal-attach --attachment-kind app` into /dev/null
//   poll:   session_attach with a cached address on a 120x40 screen  vs  a
//           bare POLL exchange with the same host (connect, line, read)
// Usage: session_stream_bench [MB] [stream runs] [polls]
// (bench/desktop/session_stream/run.sh builds and runs it).

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/context.h"
#include "common/encoding.h"
#include "desktop/commands/channel.h"
#include "desktop/daemonclient/client_diagnostics.h"
#include "desktop/daemonclient/daemon_endpoint.h"
#include "desktop/daemonclient/daemon_ensure.h"
#include "desktop/daemonclient/daemon_stop.h"
#include "desktop/daemonclient/task_helper.h"
#include "desktop/daemonclient/task_store.h"
#include "desktop/sessions/session_attach.h"
#include "desktop/sessions/session_store.h"
#include "desktop/sessions/session_stream.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "support/test_daemon.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::desktop;
using Clock = std::chrono::steady_clock;

const fs::path kAgent = fs::canonical(ORVANE_AGENT_BIN);

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}
double millisSince(Clock::time_point start) { return secondsSince(start) * 1000.0; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The window's main thread, standing in: runs what is posted, in order.
class QueueThread final : public MainThread {
 public:
  QueueThread() : thread_([this] { run(); }) {}
  ~QueueThread() override {
    post({});
    thread_.join();
  }
  void post(std::move_only_function<void()> task) override {
    {
      const std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
  }
  bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run() {
    while (true) {
      std::move_only_function<void()> task;
      {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::move_only_function<void()>> tasks_;
  std::thread thread_;
};

// The page: counts what reaches it and notes the stream's last message.
class CountingPage final : public PageSink {
 public:
  void deliver(std::string batch) override {
    bytes += batch.size();
    if (batch.find(R"("type":"closed")") != std::string::npos || batch.find(R"("type":"error")") != std::string::npos) {
      ended = true;
    }
  }
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> ended{false};
};

class Bench {
 public:
  explicit Bench(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_ / "agent");
    fs::create_symlink(kAgent, root_ / "agent" / "orvane-agent");
    DaemonClientWiring wiring;
    const fs::path folder = root_ / "agent";
    wiring.locateAgent = [folder]() -> Result<fs::path> { return folder / "orvane-agent"; };
    wiring.diagnostics = &diagnostics_;
    tasks_ = std::make_unique<TaskStore>(std::move(wiring));
    auto endpoint = ensureTaskDaemon(*tasks_);
    if (!endpoint) {
      fmt::print(stderr, "ensure failed: {}\n", endpoint.error().message());
      std::exit(1);
    }
    endpoint_ = *endpoint;
  }
  ~Bench() {
    for (const auto& id : started_) (void)runTaskHelper(*tasks_, endpoint_, "session_stop", id);
    tasks_.reset();
    stopRecordedDaemon(root_ / "data" / "Orvane" / "task-daemon", std::chrono::seconds(3));
  }

  void startSession(const std::string& id, const std::string& script) {
    const json::Value spec = testing::commandSessionSpec(kAgent, root_, id, "agent-x", {"bash", "-c", script}, root_);
    auto reply = runTaskHelper(*tasks_, endpoint_, "session_start", std::nullopt, json::Value{{"session", spec}});
    if (!reply) {
      fmt::print(stderr, "session start failed: {}\n", reply.error().message());
      std::exit(1);
    }
    started_.push_back(id);
  }

  // The program waits for a line, then writes `megabytes` of coloured lines.
  static std::string floodScript(int megabytes) {
    return fmt::format("read -r go; yes $'\\e[32mok\\e[0m \\e[1;34mline of coloured output\\e[0m 0123456789' | "
                       "head -c {}; echo",
                       static_cast<long long>(megabytes) * 1000 * 1000);
  }

  // Bare helper into /dev/null: seconds from the go line to its end.
  double bareStream(const std::string& id) {
    auto input = platform::makePipe();
    if (!input) std::abort();
    platform::SpawnOptions options;
    options.program = kAgent.string();
    options.args = {kAgent.string(),  "terminal-attach", "--daemon-endpoint", endpoint_,
                    "--session-id",   id,                "--attachment-kind", "app"};
    options.stdinFd = input->read.get();
    auto child = platform::spawnProcess(options);
    if (!child) std::abort();
    input->read.reset();
    // Let the helper attach before the flood starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    (void)platform::writeAll(input->write.get(), "go\n");
    // Its input stays open: the end of the session ends it.
    (void)child->wait();
    return secondsSince(start);
  }

  // The pump into a channel of the desktop's hub: seconds from the go line
  // to the last message on the page.
  double pumpStream(const std::string& id, std::uint64_t& pageBytes) {
    QueueThread main;
    CountingPage page;
    ChannelHub hub(main, page);
    const Channel channel = hub.channel(hub.page(), 1);
    auto streamId = startSessionStream(sessions_, *tasks_, id,
                                       [channel](const json::Value& event) { return channel.send(event); });
    if (!streamId) {
      fmt::print(stderr, "stream failed: {}\n", streamId.error().message());
      std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    if (!writeSessionInput(sessions_, *tasks_, id, encoding::base64StdEncode("go\n"))) std::abort();
    while (!page.ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double elapsed = secondsSince(start);
    pageBytes = page.bytes;
    return elapsed;
  }

  void pollPair(int polls, std::vector<double>& desktop, std::vector<double>& bare) {
    startSession("poll", "printf '\\e[8;40;120t'; for i in $(seq 1 40); do printf '\\e[3%dm%0119d\\e[0m\\n' $((i % 7)) $i; "
                         "done; exec cat");
    (void)resizeSession(*tasks_, "poll", 120, 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!pollSessionOutput(sessions_, *tasks_, "poll", 0)) std::abort();
    DaemonAttach attach;
    {
      BreakableLock lock(sessions_.mu);
      attach = sessions_.attachInfo.at("poll");
    }
    const std::string line = "ORVANE " + attach.token + " POLL 0\n";
    std::array<char, 65536> buffer{};
    for (int i = 0; i < polls; ++i) {
      auto start = Clock::now();
      if (!pollSessionOutput(sessions_, *tasks_, "poll", 0)) std::abort();
      desktop.push_back(millisSince(start));

      start = Clock::now();
      auto connection = platform::dialTcp(attach.endpoint, Context::background());
      if (!connection || !platform::sendAll(connection->get(), line)) std::abort();
      while (true) {
        auto n = platform::readSome(connection->get(), buffer);
        if (!n || *n == 0) break;
      }
      bare.push_back(millisSince(start));
    }
  }

 private:
  fs::path root_;
  ClientDiagnostics diagnostics_{{.enabled = [] { return false; }, .logDirectory = {}, .unixMillis = {}, .replaceFile = {}, .showFolder = {}}};
  std::unique_ptr<TaskStore> tasks_;
  std::string endpoint_;
  SessionStore sessions_;
  std::vector<std::string> started_;
};

}  // namespace

int main(int argc, char** argv) {
  const int megabytes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int polls = argc > 3 ? std::atoi(argv[3]) : 200;
  char pattern[] = "/tmp/orvane-stream-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);
  ::setenv("ORVANE_API_ROUTER_ADDRESS", "127.0.0.1:0", 1);

  std::vector<double> pumpRates, bareRates, desktop, bare;
  {
    Bench bench(root);
    const double mb = megabytes;
    for (int i = 0; i < runs; ++i) {
      const std::string bareId = fmt::format("bare-{}", i);
      bench.startSession(bareId, Bench::floodScript(megabytes));
      bareRates.push_back(mb / bench.bareStream(bareId));
      const std::string pumpId = fmt::format("pump-{}", i);
      bench.startSession(pumpId, Bench::floodScript(megabytes));
      std::uint64_t pageBytes = 0;
      pumpRates.push_back(mb / bench.pumpStream(pumpId, pageBytes));
      fmt::print("run {}: bare {:.1f} MB/s, pump {:.1f} MB/s ({} MB of page messages)\n", i, bareRates.back(),
                 pumpRates.back(), pageBytes / 1000000);
    }
    bench.pollPair(polls, desktop, bare);
  }
  const double pump = median(pumpRates);
  const double floor = median(bareRates);
  fmt::print("stream {} MB x {}: pump median {:.1f} MB/s, bare terminal-attach median {:.1f} MB/s, ratio {:.2f}\n",
             megabytes, runs, pump, floor, pump / floor);
  fmt::print("poll 120x40 x {}: session_attach median {:.2f} ms, bare POLL median {:.2f} ms, difference {:+.2f} ms\n",
             polls, median(desktop), median(bare), median(desktop) - median(bare));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
