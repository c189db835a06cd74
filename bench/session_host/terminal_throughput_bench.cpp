// The host's terminal in memory, without threads or a terminal device, beside
// references measured in the same run (the order rotates from run to run):
//   - parser + screen (40x120, 1000 rows of scrollback) on `seq` output and
//     on 80-column ASCII lines, and the ratio of the two;
//   - parser + screen on heavily coloured lines, beside the ASCII lines;
//   - the parser alone on heavily coloured lines beside libvterm's parser
//     alone on the same bytes.
// Usage: session_host_throughput_bench [megabytes] [runs]

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "output_lines.h"
#include "session_host/terminal_screen.h"
#include "session_host/vt_parser.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::session_host::CsiParams;
using orvane::session_host::TerminalScreen;
using orvane::session_host::VtHandler;
using orvane::session_host::VtParser;

class Discard final : public VtHandler {
 public:
  std::size_t calls = 0;
  void printAscii(std::string_view text) override { calls += text.size(); }
  void printCodepoint(char32_t) override { ++calls; }
  void execute(std::uint32_t) override { ++calls; }
  void escDispatch(char, char, char) override { ++calls; }
  void csiDispatch(const CsiParams& params, char) override { calls += static_cast<std::size_t>(params.count); }
};

// libvterm's parser with callbacks that take everything and do nothing.
int vtText(const char*, size_t, void*) { return 1; }
int vtControl(unsigned char, void*) { return 1; }
int vtEscape(const char*, size_t, void*) { return 1; }
int vtCsi(const char*, const long[], int, const char*, char, void*) { return 1; }
int vtString(const char*, size_t, void*) { return 1; }
int vtResize(int, int, void*) { return 1; }

// MB/s of `feed` over `input`, fed in 8192-byte reads as the host does.
double megabytesPerSecond(const std::string& input, const std::function<void(std::string_view)>& feed) {
  constexpr std::size_t kRead = 8192;
  const auto start = Clock::now();
  for (std::size_t at = 0; at < input.size(); at += kRead) feed(std::string_view(input).substr(at, kRead));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(input.size()) / 1e6 / seconds;
}

struct Series {
  std::vector<double> values;
  double median() const {
    auto v = values;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double min() const { return *std::min_element(values.begin(), values.end()); }
  double max() const { return *std::max_element(values.begin(), values.end()); }
};

void print(const char* name, const Series& s, const char* unit) {
  std::printf("%-46s %8.1f %s (min %.1f, max %.1f)\n", name, s.median(), unit, s.min(), s.max());
}
void printRatio(const char* name, const Series& s, const char* goal) {
  std::printf("%-46s %8.2f    (min %.2f, max %.2f; %s)\n", name, s.median(), s.min(), s.max(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 32;
  const int runs = std::max(3, argc > 2 ? std::stoi(argv[2]) : 5);
  const std::size_t bytes = megabytes * 1'000'000;
  const std::string seq = orvane::bench::seqLines(bytes);
  const std::string plain = orvane::bench::plainLines(bytes);
  const std::string heavy = orvane::bench::heavyColourLines(bytes);

  auto screen = std::move(*TerminalScreen::create(40, 120, 1000));
  const auto feedScreen = [&](std::string_view chunk) { (void)screen->feed(chunk); };
  Discard discard;
  VtParser parser(discard);
  const auto feedParser = [&](std::string_view chunk) { parser.feed(chunk); };
  VTerm* vt = vterm_new(40, 120);
  vterm_set_utf8(vt, 1);
  static const VTermParserCallbacks callbacks = {vtText, vtControl, vtEscape, vtCsi, vtString, vtString, vtResize};
  vterm_parser_set_callbacks(vt, &callbacks, nullptr);
  const auto feedVterm = [&](std::string_view chunk) { vterm_input_write(vt, chunk.data(), chunk.size()); };

  Series seqRate, plainRate, heavyRate, parserRate, vtermRate, seqToPlain, heavyToPlain, parserToVterm;
  for (int run = 0; run < runs; ++run) {
    double rates[5] = {};
    for (int k = 0; k < 5; ++k) {
      switch ((run + k) % 5) {
        case 0:
          rates[0] = megabytesPerSecond(seq, feedScreen);
          break;
        case 1:
          rates[1] = megabytesPerSecond(plain, feedScreen);
          break;
        case 2:
          rates[2] = megabytesPerSecond(heavy, feedParser);
          break;
        case 3:
          rates[3] = megabytesPerSecond(heavy, feedVterm);
          break;
        default:
          rates[4] = megabytesPerSecond(heavy, feedScreen);
          break;
      }
    }
    seqRate.values.push_back(rates[0]);
    plainRate.values.push_back(rates[1]);
    parserRate.values.push_back(rates[2]);
    vtermRate.values.push_back(rates[3]);
    heavyRate.values.push_back(rates[4]);
    seqToPlain.values.push_back(rates[0] / rates[1]);
    heavyToPlain.values.push_back(rates[4] / rates[1]);
    parserToVterm.values.push_back(rates[2] / rates[3]);
  }
  vterm_free(vt);
  std::printf("terminal throughput: %zu MB per input, %d runs, medians\n", megabytes, runs);
  print("parser + screen, seq output", seqRate, "MB/s");
  print("parser + screen, 80-column ASCII lines", plainRate, "MB/s");
  printRatio("ratio seq / 80-column ASCII", seqToPlain, "goal: seq >= 300 MB/s");
  print("parser + screen, heavily coloured lines", heavyRate, "MB/s");
  printRatio("ratio heavily coloured / 80-column ASCII", heavyToPlain, "for reference");
  print("parser alone, heavily coloured lines", parserRate, "MB/s");
  print("libvterm's parser alone, same lines", vtermRate, "MB/s");
  printRatio("ratio parser / libvterm's parser", parserToVterm, "goal >= 1.00");
  return discard.calls == 0 ? 1 : 0;
}
