// Bursts through the session host with one attached client, beside a bare
// reader of the same program's terminal and beside tmux, on the same machine in the same run (the order rotates):
//   - time to the last byte on `seq 1 2000000`, `ls --color -R`-style
//     listings and heavily coloured lines (tmux: until its pane has taken
//     the last byte, detached: the least a tmux burst costs);
//   - 1, 8 and 32 sessions bursting at once, each with a client, beside as
//     many bare readers;
//   - the host's resident memory, idle after 10,000 lines, beside tmux's
//     server holding the same in 1000 rows of history.
// Every program waits on a FIFO, so that timing starts when the client (or
// reader) is attached. Ratios per run; medians with the lowest and highest.
// Usage: session_host_burst_bench [runs]

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "host_process.h"
#include "output_lines.h"
#include "platform/pseudo_terminal.h"
#include <fmt/printf.h>

namespace {

namespace fs = std::filesystem;
namespace platform = orvane::platform;
using namespace orvane::bench;

struct Spread {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  std::string text(const char* format = "%.2f") const {
    if (values.empty()) return "n/a";
    auto v = values;
    std::sort(v.begin(), v.end());
    return fmt::format("{} (min {}, max {}, {} runs)", fmt::sprintf(format, v[v.size() / 2]),
                       fmt::sprintf(format, v.front()), fmt::sprintf(format, v.back()), v.size());
  }
};

// Writes `text` (LF lines) to `path`; the bytes a terminal turns it into.
std::uint64_t writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return text.size() + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

fs::path makeGate(const fs::path& dir, int n) {
  const fs::path gate = dir / fmt::format("gate-{}", n);
  fs::remove(gate);
  if (::mkfifo(gate.c_str(), 0600) != 0) std::perror("mkfifo");
  return gate;
}

// The program: waits for the gate, prints the file, then waits for input.
std::string gatedScript(const fs::path& gate, const fs::path& file) {
  return fmt::format("read -r _ < {}; cat {}; read x", gate.string(), file.string());
}

void open(const fs::path& gate) { std::ofstream(gate) << "\n"; }

// Hosts with one STREAM client each; seconds from opening the gates until
// every client has every byte.
std::optional<double> hostBurst(const fs::path& dir, const fs::path& file, std::uint64_t expected, int sessions) {
  std::vector<Host> hosts;
  std::vector<fs::path> gates;
  std::vector<UniqueFd> clients;
  for (int i = 0; i < sessions; ++i) {
    gates.push_back(makeGate(dir, i));
    auto host = startHost(gatedScript(gates.back(), file));
    if (!host) return std::nullopt;
    clients.push_back(streamClient(host->address));
    hosts.push_back(std::move(*host));
    if (!clients.back()) return std::nullopt;
  }
  std::atomic<bool> complete = true;
  std::vector<std::thread> readers;
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i)
    readers.emplace_back([&, i] {
      if (drain(clients[static_cast<std::size_t>(i)].get(), expected) < expected) complete = false;
    });
  for (const auto& gate : gates) open(gate);
  for (auto& reader : readers) reader.join();
  const double elapsed = seconds(Clock::now() - start);
  const auto stopping = Clock::now();
  for (auto& host : hosts) stopHost(host);
  if (std::getenv("BENCH_TRACE")) std::fprintf(stderr, "    host stop %.3f s\n", seconds(Clock::now() - stopping));
  if (!complete) return std::nullopt;
  return elapsed;
}

// The same programs in terminals of the same size, drained by loops that
// only read: the speed of the terminal itself.
std::optional<double> bareBurst(const fs::path& dir, const fs::path& file, std::uint64_t expected, int sessions) {
  std::vector<platform::PseudoTerminal> terminals;
  std::vector<UniqueFd> readerFds;
  std::vector<pid_t> pids;
  std::vector<fs::path> gates;
  for (int i = 0; i < sessions; ++i) {
    gates.push_back(makeGate(dir, i));
    auto terminal = platform::PseudoTerminal::open(40, 120);
    if (!terminal) return std::nullopt;
    const auto pid = terminal->spawn({"/bin/bash", {"-c", gatedScript(gates.back(), file)}, {"PATH=/usr/bin:/bin"}, ""});
    auto reader = terminal->duplicateMaster();
    if (!pid || !reader) return std::nullopt;
    pids.push_back(*pid);
    readerFds.push_back(std::move(*reader));
    terminals.push_back(std::move(*terminal));
  }
  std::atomic<bool> complete = true;
  std::vector<std::thread> readers;
  const auto start = Clock::now();
  for (int i = 0; i < sessions; ++i)
    readers.emplace_back([&, i] {
      // 8192 bytes a read, as the host reads.
      std::vector<char> buffer(8192);
      std::uint64_t total = 0;
      while (total < expected) {
        const auto n = platform::readSome(readerFds[static_cast<std::size_t>(i)].get(), buffer);
        if (!n || *n == 0) break;
        total += *n;
      }
      if (total < expected) complete = false;
    });
  for (const auto& gate : gates) open(gate);
  for (auto& reader : readers) reader.join();
  const double elapsed = seconds(Clock::now() - start);
  const auto stopping = Clock::now();
  readerFds.clear();
  terminals.clear();  // hangs the programs up
  for (const pid_t pid : pids) (void)platform::waitChild(pid);
  if (std::getenv("BENCH_TRACE")) std::fprintf(stderr, "    bare stop %.3f s\n", seconds(Clock::now() - stopping));
  if (!complete) return std::nullopt;
  return elapsed;
}

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr) out += line;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

struct Tmux {
  std::string command;  // tmux with its own socket and configuration
  explicit Tmux(const fs::path& dir) {
    command = fmt::format("tmux -S {} -f {}", (dir / "tmux.sock").string(), (dir / "tmux.conf").string());
    std::ofstream(dir / "tmux.conf") << "set -g history-limit 1000\nset -g status off\n";
  }
  bool run(const std::string& args) const { return std::system(fmt::format("{} {}", command, args).c_str()) == 0; }
  std::string query(const std::string& format) const { return capture(fmt::format("{} display -p '{}'", command, format)); }
  pid_t server() const { return std::atoi(query("#{pid}").c_str()); }
  void kill() const { (void)std::system(fmt::format("{} kill-server 2>/dev/null", command).c_str()); }
  // A program whose output ends with a title: tmux has taken it all once its pane shows it.
  bool start(const std::string& script) const {
    return run(fmt::format("new-session -d -x 120 -y 40 \"{}; printf '\\033]2;taken\\007'; exec sleep 600\"", script));
  }
  void waitTaken() const {
    while (query("#{pane_title}") != "taken") std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

// tmux running the same program in a detached session: seconds from
// opening the gate until its pane has taken the last byte. With nobody
// attached tmux only parses, so this is the least a tmux burst costs.
std::optional<double> tmuxBurst(const fs::path& dir, const fs::path& file) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) return std::nullopt;
  const Tmux tmux(dir);
  const fs::path gate = makeGate(dir, 0);
  if (!tmux.start(fmt::format("read -r _ < {}; cat {}", gate.string(), file.string()))) return std::nullopt;
  const auto start = Clock::now();
  open(gate);
  tmux.waitTaken();
  const double elapsed = seconds(Clock::now() - start);
  tmux.kill();
  return elapsed;
}

// Resident memory of a host (KiB) idle after `lines` lines of `seq`.
std::optional<long> hostIdleRss(int lines) {
  auto host = startHost(fmt::format("seq 1 {}; read x", lines));
  if (!host) return std::nullopt;
  std::uint64_t expected = 0;
  for (int n = 1; n <= lines; ++n) expected += std::to_string(n).size() + 2;
  waitForCursor(host->address, expected);
  (void)request(host->address, "ORVANE " + kToken + " SNAPSHOT\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss = rssKiB(host->child.pid());
  stopHost(*host);
  return rss;
}

std::optional<long> tmuxIdleRss(const fs::path& dir, int lines) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) return std::nullopt;
  const Tmux tmux(dir);
  if (!tmux.start(fmt::format("seq 1 {}", lines))) return std::nullopt;
  tmux.waitTaken();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long rss = rssKiB(tmux.server());
  tmux.kill();
  return rss;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(3, argc > 1 ? std::atoi(argv[1]) : 5);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const fs::path dir = fs::temp_directory_path() / fmt::format("orvane-burst-bench-{}", ::getpid());
  fs::create_directories(dir);
  struct Input {
    const char* name;
    fs::path file;
    std::uint64_t expected;
  };
  const std::vector<Input> inputs = {
      {"seq 1 2000000", dir / "seq.txt", writeFile(dir / "seq.txt", [] {
         std::string out;
         for (int n = 1; n <= 2'000'000; ++n) fmt::format_to(std::back_inserter(out), "{}\n", n);
         return out;
       }())},
      {"ls --color -R listing", dir / "ls.txt", writeFile(dir / "ls.txt", lsColourListing(15'000'000, "\n"))},
      {"heavily coloured lines", dir / "colour.txt", writeFile(dir / "colour.txt", heavyColourLines(15'000'000, "\n"))},
  };
  std::printf("bursts with one attached client, %d runs each; ratios per run, median (min, max)\n", runs);
  for (const auto& input : inputs) {
    Spread host, bare, tmux, toBare, toTmux;
    for (int run = 0; run < runs; ++run) {
      std::optional<double> h, b, t;
      for (int k = 0; k < 3; ++k) {
        switch ((run + k) % 3) {
          case 0:
            h = hostBurst(dir, input.file, input.expected, 1);
            break;
          case 1:
            b = bareBurst(dir, input.file, input.expected, 1);
            break;
          default:
            t = tmuxBurst(dir, input.file);
            break;
        }
      }
      std::fprintf(stderr, "  %s, run %d: host %.3f s, bare %.3f s, tmux %.3f s\n", input.name, run, h.value_or(-1),
                   b.value_or(-1), t.value_or(-1));
      if (!h || !b) {
        std::fprintf(stderr, "%s: a host or bare run failed\n", input.name);
        return 1;
      }
      host.add(*h);
      bare.add(*b);
      toBare.add(*h / *b);
      if (t) {
        tmux.add(*t);
        toTmux.add(*h / *t);
      }
    }
    std::printf("%-24s %.1f MB: host %s s, bare %s s, tmux %s s\n", input.name, input.expected / 1e6,
                host.text("%.3f").c_str(), bare.text("%.3f").c_str(), tmux.text("%.3f").c_str());
    std::printf("  host / bare reader  %s  (goal <= 1.15)\n", toBare.text().c_str());
    std::printf("  host / tmux         %s  (goal <= 0.67)\n", toTmux.text().c_str());
  }

  const auto& many = inputs[2];
  for (const int sessions : {1, 8, 32}) {
    Spread toBare;
    for (int run = 0; run < runs; ++run) {
      std::optional<double> h, b;
      if (run % 2 == 0) {
        h = hostBurst(dir, many.file, many.expected, sessions);
        b = bareBurst(dir, many.file, many.expected, sessions);
      } else {
        b = bareBurst(dir, many.file, many.expected, sessions);
        h = hostBurst(dir, many.file, many.expected, sessions);
      }
      if (h && b) toBare.add(*h / *b);
    }
    std::printf("%2d sessions at once (heavily coloured lines): host / bare reader %s\n", sessions, toBare.text().c_str());
  }

  Spread hostRss, tmuxRss, toTmux;
  for (int run = 0; run < runs; ++run) {
    const auto h = hostIdleRss(10'000);
    const auto t = tmuxIdleRss(dir, 10'000);
    if (h) hostRss.add(static_cast<double>(*h) / 1024.0);
    if (t) tmuxRss.add(static_cast<double>(*t) / 1024.0);
    if (h && t) toTmux.add(static_cast<double>(*h) / static_cast<double>(*t));
  }
  std::printf("idle RSS after 10,000 lines: host %s MiB (goal <= 6), tmux server %s MiB, host / tmux %s\n",
              hostRss.text("%.1f").c_str(), tmuxRss.text("%.1f").c_str(), toTmux.text().c_str());
  fs::remove_all(dir);
  return 0;
}
