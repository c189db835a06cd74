#!/bin/sh
# Builds and runs the session host benchmarks, each against references
# measured in the same run (ratios with the lowest and highest of >= 3 runs):
#   - the terminal in memory: parser + screen on seq output beside 80-column
#     ASCII, the parser beside libvterm's parser (session_host_throughput_bench);
#   - bursts with one attached client beside a bare reader and tmux, 1, 8 and
#     32 sessions at once, idle memory beside tmux (session_host_burst_bench);
#   - intake, CPU, peak memory and SNAPSHOT time (session_host_bench);
#   - the repaint judged in the page's own terminal (xterm.js headless):
#     fixed cases and 200 random screens;
#   - the parser's own Google Benchmark.
#   bench/session_host/run.sh [runs]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${1:-5}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
ninja -C "$build" session_host_parser_bench session_host_bench session_host_throughput_bench \
  session_host_burst_bench session_host_repaint_probe >/dev/null
"$build/bench/session_host/session_host_throughput_bench" 32 "$runs"
"$build/bench/session_host/session_host_burst_bench" "$runs"
"$build/bench/session_host/session_host_bench" 50 "$runs"
if command -v npm >/dev/null 2>&1; then
  [ -d "$root/frontend/node_modules" ] || (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error)
  (cd "$root/frontend" && ORVANE_REPAINT_PROBE="$build/tests/session_host/session_host_repaint_probe" NO_COLOR=1 \
    node_modules/.bin/vitest run --config e2e/repaint/vitest.config.ts 2>&1 | grep -E 'repaint fidelity|Tests ')
fi
"$build/bench/session_host/session_host_parser_bench" --benchmark_min_time=0.5
