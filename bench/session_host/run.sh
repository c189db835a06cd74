#!/bin/sh
# Builds and runs the session host benchmark (intake beside tmux, peak RSS,
# SNAPSHOT attach time):  bench/session_host/run.sh [megabytes] [runs]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" session_host_bench >/dev/null
exec "$build/bench/session_host/session_host_bench" "$@"
