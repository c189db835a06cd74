#!/bin/sh
# Builds and runs the task daemon benchmarks in a release build:
#   bench/taskdaemon/run.sh [--sessions N] [--calls C] [--runs R]
# BUILD_DIR chooses the build folder (default build-bench).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target taskdaemon_session_page_bench -j "${BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/taskdaemon/taskdaemon_session_page_bench" "$@"
