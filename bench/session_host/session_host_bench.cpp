// The session host beside a bare reader and tmux, on the same machine in the
// same run (the order rotates from run to run):
//   - intake of a program printing coloured lines (50 MB by default) into
//     its terminal, with nobody attached: the host until it has read them
//     all, and until a SNAPSHOT after that (which waits for the parser);
//     a bare reader draining the same program's terminal; tmux running the
//     same program in a detached session until its pane has taken it all.
//     Medians, ratios to the bare reader and to tmux, and CPU seconds (user
//     + system) per 100 MB of the host and of tmux's server;
//   - intake with one STREAM client;
//   - peak RSS of the host after 100 MB (1000 rows of scrollback);
//   - connect -> end of a SNAPSHOT of a full 120x40 screen (median).
// Usage: session_host_bench [megabytes] [runs]; bench/session_host/run.sh
// runs it after the parser's own benchmark.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "host_process.h"
#include "output_lines.h"
#include "platform/fd_io.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/pseudo_terminal.h"
#include "platform/tcp.h"
#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;
namespace platform = orvane::platform;
using namespace orvane::bench;

// The program's output as a file of LF lines; returns the number of bytes
// its terminal turns them into (each LF becomes CR LF).
std::uint64_t writeOutputFile(const fs::path& path, std::size_t megabytes) {
  std::ofstream out(path, std::ios::binary);
  std::uint64_t size = 0;
  std::uint64_t lines = 0;
  while (size < megabytes * 1'000'000) {
    const std::string line = orvane::bench::colouredLine(lines, "\n");
    out << line;
    size += line.size();
    ++lines;
  }
  return size + lines;
}

// A full 120x40 screen: every cell written, colours changing every 10 cells.
std::uint64_t writeScreenFile(const fs::path& path) {
  std::string screen;
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 120; c += 10)
      screen += fmt::format("\x1b[{};{}m{:>10}", 31 + (r + c / 10) % 7, 40 + (r * 3 + c) % 8, r * 1000 + c);
    if (r < 39) screen += "\r\n";
  }
  screen += "\x1b[0m";
  std::ofstream(path, std::ios::binary) << screen;
  return screen.size();
}

struct IntakeRun {
  double intake = 0;  // every byte read
  double parsed = 0;  // and parsed: a SNAPSHOT has come back
  double cpu = 0;     // the host's CPU seconds by then
  long peakRss = 0;
};

std::optional<IntakeRun> hostIntake(const std::string& catArgs, std::uint64_t expected, bool withClient) {
  const auto start = Clock::now();
  auto host = startHost(fmt::format("cat {}; read x", catArgs));
  if (!host) return std::nullopt;
  std::thread client;
  if (withClient) {
    client = std::thread([address = host->address, expected] {
      UniqueFd fd = connectTo(address);
      (void)platform::sendAll(fd.get(), "ORVANE " + kToken + " STREAM 0\n");
      std::vector<char> buffer(1 << 20);
      std::uint64_t total = 0;
      while (total < expected) {
        const auto n = platform::readSome(fd.get(), buffer);
        if (!n || *n == 0) break;
        total += *n;
      }
    });
  }
  waitForCursor(host->address, expected);
  IntakeRun run;
  run.intake = seconds(Clock::now() - start);
  (void)request(host->address, "ORVANE " + kToken + " SNAPSHOT\n");
  run.parsed = seconds(Clock::now() - start);
  run.cpu = cpuSeconds(host->child.pid());
  run.peakRss = peakRssKiB(host->child.pid());
  if (client.joinable()) client.join();
  stopHost(*host);
  return run;
}

// The same program in a terminal of the same size, drained by a loop that
// only reads: the speed of the terminal itself.
std::optional<double> bareIntake(const fs::path& file, std::uint64_t expected) {
  const auto start = Clock::now();
  pid_t pid = -1;
  double elapsed = 0;
  {
    auto terminal = platform::PseudoTerminal::open(40, 120);
    if (!terminal) return std::nullopt;
    const auto spawned = terminal->spawn(
        {"/bin/bash", {"-c", fmt::format("cat {}; read x", file.string())}, {"PATH=/usr/bin:/bin"}, ""});
    if (!spawned) return std::nullopt;
    pid = *spawned;
    auto reader = terminal->duplicateMaster();
    if (!reader) return std::nullopt;
    std::vector<char> buffer(8192);
    std::uint64_t total = 0;
    while (total < expected) {
      const auto n = platform::readSome(reader->get(), buffer);
      if (!n || *n == 0) break;
      total += *n;
    }
    elapsed = seconds(Clock::now() - start);
  }
  // Closing the terminal hung the program up.
  (void)platform::waitChild(pid);
  return elapsed;
}

struct TmuxRun {
  double seconds = 0;
  double cpu = 0;
  long peakRss = 0;
};

std::optional<TmuxRun> tmuxIntake(const fs::path& file, const fs::path& dir) {
  const std::string tmux = fmt::format("tmux -S {} -f {}", (dir / "tmux.sock").string(), (dir / "tmux.conf").string());
  std::ofstream(dir / "tmux.conf") << "set -g history-limit 1000\nset -g status off\n";
  const auto start = Clock::now();
  // The title follows the output, so tmux has parsed it all once it shows.
  const std::string command = fmt::format(
      "{0} new-session -d -x 120 -y 40 \"cat {1}; printf '\\033]2;taken\\007'; {0} wait-for -S done; exec sleep 600\" "
      "&& {0} wait-for done",
      tmux, file.string());
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const auto query = [&](const std::string& format) {
    std::string out;
    if (FILE* p = ::popen(fmt::format("{} display -p '{}'", tmux, format).c_str(), "r")) {
      char line[256];
      if (std::fgets(line, sizeof line, p) != nullptr) out = line;
      ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  while (query("#{pane_title}") != "taken") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TmuxRun run;
  run.seconds = seconds(Clock::now() - start);
  const pid_t server = std::atoi(query("#{pid}").c_str());
  run.cpu = cpuSeconds(server);
  run.peakRss = peakRssKiB(server);
  (void)std::system(fmt::format("{} kill-server 2>/dev/null", tmux).c_str());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 50;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 5;
  const fs::path dir = fs::temp_directory_path() / fmt::format("orvane-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path file = dir / "output.txt";
  const std::uint64_t expected = writeOutputFile(file, megabytes);
  const double mb = static_cast<double>(expected) / 1e6;
  std::printf("output: %.1f MB through the terminal (%zu MB of coloured lines), %d runs each, medians\n", mb, megabytes,
              runs);

  std::vector<double> host, parsed, hostCpu, bare, tmux, tmuxCpu, stream, toBare, toTmux;
  long tmuxRss = 0;
  for (int i = 0; i < runs; ++i) {
    std::optional<IntakeRun> h;
    std::optional<double> b;
    std::optional<TmuxRun> t;
    // Rotated, so that none of them always runs on a machine warmed up (or
    // worn down) by the others.
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0:
          h = hostIntake(file.string(), expected, false);
          break;
        case 1:
          b = bareIntake(file, expected);
          break;
        default:
          t = tmuxIntake(file, dir);
          break;
      }
    }
    if (!h || !b) {
      std::fprintf(stderr, "host or bare reader runs failed\n");
      return 1;
    }
    host.push_back(h->intake);
    parsed.push_back(h->parsed);
    hostCpu.push_back(h->cpu);
    bare.push_back(*b);
    toBare.push_back(h->intake / *b);
    if (t) {
      tmux.push_back(t->seconds);
      tmuxCpu.push_back(t->cpu);
      toTmux.push_back(h->intake / t->seconds);
      tmuxRss = std::max(tmuxRss, t->peakRss);
    }
    if (auto s = hostIntake(file.string(), expected, true)) stream.push_back(s->intake);
  }
  const double per100 = 100.0 / mb;
  std::printf("intake  bare reader          : %6.3f s  %7.1f MB/s\n", median(bare), mb / median(bare));
  std::printf("intake  host, nobody attached: %6.3f s  %7.1f MB/s  (parsed: %.3f s)\n", median(host),
              mb / median(host), median(parsed));
  std::printf("intake  host, 1 STREAM client: %6.3f s  %7.1f MB/s\n", median(stream), mb / median(stream));
  if (!tmux.empty())
    std::printf("intake  tmux, detached       : %6.3f s  %7.1f MB/s\n", median(tmux), mb / median(tmux));
  else
    std::printf("intake  tmux                 : not available\n");
  std::printf("ratio   host / bare reader   : %6.2f (median of medians %.2f; goal <= 1.25)\n", median(toBare),
              median(host) / median(bare));
  if (!tmux.empty())
    std::printf("ratio   host / tmux          : %6.2f (median of medians %.2f; goal <= 0.67)\n", median(toTmux),
                median(host) / median(tmux));
  std::printf("cpu     host                 : %6.3f s user+system per 100 MB\n", median(hostCpu) * per100);
  if (!tmux.empty())
    std::printf("cpu     tmux server          : %6.3f s user+system per 100 MB\n", median(tmuxCpu) * per100);

  // Peak memory after 100 MB: the file twice when it holds 50 MB.
  const int copies = static_cast<int>(std::max<std::size_t>(1, (100 + megabytes - 1) / megabytes));
  std::string catArgs;
  for (int i = 0; i < copies; ++i) catArgs += file.string() + " ";
  if (auto r = hostIntake(catArgs, expected * static_cast<std::uint64_t>(copies), false))
    std::printf("memory  host peak RSS        : %6.1f MiB after %.0f MB, 1000 rows of scrollback (goal <= 16 MB); "
                "tmux server %.1f MiB after %.0f MB\n",
                r->peakRss / 1024.0, mb * copies, tmuxRss / 1024.0, mb);

  const fs::path screenFile = dir / "screen.txt";
  const std::uint64_t screenBytes = writeScreenFile(screenFile);
  if (auto h = startHost(fmt::format("cat {}; read x", screenFile.string()))) {
    waitForCursor(h->address, screenBytes);
    std::vector<double> micros;
    std::size_t replySize = 0;
    for (int i = 0; i < 300; ++i) {
      const auto start = Clock::now();
      const std::string reply = request(h->address, "ORVANE " + kToken + " SNAPSHOT\n");
      micros.push_back(seconds(Clock::now() - start) * 1e6);
      replySize = reply.size();
    }
    std::sort(micros.begin(), micros.end());
    std::printf("attach  SNAPSHOT 120x40 full : median %.0f us, p90 %.0f us (reply %zu bytes; goal median <= 5 ms)\n",
                micros[micros.size() / 2], micros[micros.size() * 9 / 10], replySize);
    stopHost(*h);
  }
  fs::remove_all(dir);
  return 0;
}
