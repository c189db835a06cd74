#!/bin/sh
# Builds and runs the session host benchmarks: the parser's throughput in
# memory (Google Benchmark), then intake beside a bare reader and tmux, CPU
# per 100 MB, peak RSS and SNAPSHOT time:
#   bench/session_host/run.sh [megabytes] [runs]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" session_host_parser_bench session_host_bench >/dev/null
"$build/bench/session_host/session_host_parser_bench" --benchmark_min_time=0.5
exec "$build/bench/session_host/session_host_bench" "$@"
