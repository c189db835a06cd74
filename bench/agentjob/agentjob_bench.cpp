// Redaction of diagnostic texts against input size: for each text shape the
// median time over 1 MiB and 8 MiB inputs, their ratio (8 for linear work),
// and the 1 MiB time as a multiple of a plain scan of the same text (a copy
// and a search for "@", the least any redaction must do).
// Usage: agentjob_bench [runs]; bench/agentjob/run.sh runs it.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "agent/agentjob/redaction.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shape {
  const char* name;
  std::string unit;  // repeated up to the input size
  std::string head;  // written once before the repetitions
};

std::string build(const Shape& shape, std::size_t size) {
  std::string text = shape.head;
  while (text.size() < size) text += shape.unit;
  return text;
}

double medianSeconds(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::size_t sink = 0;

double redactTime(const std::string& text, int runs) {
  return medianSeconds(runs, [&] { sink += orvane::agentjob::redactDiagnostic(text, 16u << 20).size(); });
}

double scanTime(const std::string& text, int runs) {
  return medianSeconds(runs, [&] {
    const std::string copy = text;
    sink += copy.find('@') + copy.size();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::vector<Shape> shapes = {
      {"credential URLs", "https://user:pass@host.example/path ", ""},
      {"user part never closed", "u", "http://"},
      {"colons never closed", ":", "wss://x"},
      {"scheme starts without user", "http:http:ws:wss:", ""},
      {"plain log text", "npm warn deprecated package@1.0.0 see docs\n", ""},
  };
  constexpr std::size_t kSmall = 1u << 20;
  constexpr std::size_t kLarge = 8u << 20;
  fmt::print("{:<28} {:>10} {:>10} {:>12} {:>14}\n", "shape", "1 MiB ms", "8 MiB ms", "8 MiB / 1", "1 MiB / scan");
  for (const auto& shape : shapes) {
    const std::string small = build(shape, kSmall);
    const std::string large = build(shape, kLarge);
    const double tSmall = redactTime(small, runs);
    const double tLarge = redactTime(large, runs);
    const double tScan = scanTime(small, runs);
    fmt::print("{:<28} {:>10.2f} {:>10.2f} {:>12.2f} {:>14.1f}\n", shape.name, tSmall * 1e3, tLarge * 1e3,
               tLarge / tSmall, tSmall / tScan);
  }
  return sink == 0 ? 1 : 0;
}
