// Parser throughput in memory, without a terminal or threads: the host's
// own terminal (parser and screen, 40x120 with 1000 rows of scrollback) fed
// plain ASCII lines and the coloured lines of the intake benchmark, and the
// parser alone with a handler that does nothing, for its own share.

#include <benchmark/benchmark.h>

#include "output_lines.h"
#include "session_host/terminal_screen.h"
#include "session_host/vt_parser.h"

namespace {

using orvane::session_host::CsiParams;
using orvane::session_host::TerminalScreen;
using orvane::session_host::VtHandler;
using orvane::session_host::VtParser;

constexpr std::size_t kInput = 4 << 20;

void feedTerminal(benchmark::State& state, const std::string& input) {
  auto screen = std::move(*TerminalScreen::create(40, 120, 1000));
  for (auto _ : state)
    if (!screen->feed(input)) state.SkipWithError("the terminal failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void TerminalPlainAscii(benchmark::State& state) { feedTerminal(state, orvane::bench::plainLines(kInput)); }
void TerminalColouredLines(benchmark::State& state) { feedTerminal(state, orvane::bench::colouredLines(kInput)); }

class Discard final : public VtHandler {
 public:
  void printAscii(std::string_view text) override { benchmark::DoNotOptimize(text.data()); }
  void printCodepoint(char32_t ch) override { benchmark::DoNotOptimize(ch); }
  void execute(std::uint32_t control) override { benchmark::DoNotOptimize(control); }
  void escDispatch(char, char, char final) override { benchmark::DoNotOptimize(final); }
  void csiDispatch(const CsiParams& params, char) override { benchmark::DoNotOptimize(params.count); }
};

void ParserAloneColouredLines(benchmark::State& state) {
  const std::string input = orvane::bench::colouredLines(kInput);
  Discard handler;
  VtParser parser(handler);
  for (auto _ : state) parser.feed(input);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK(TerminalPlainAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(TerminalColouredLines)->Unit(benchmark::kMillisecond);
BENCHMARK(ParserAloneColouredLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
