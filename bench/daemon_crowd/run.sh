#!/bin/sh
# Builds and runs the idle-crowd benchmark:  bench/daemon_crowd/run.sh [rounds]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
ninja -j "${JOBS:-3}" -C "$build" daemon_crowd_bench >/dev/null
exec "$build/bench/daemon_crowd/daemon_crowd_bench" "$@"
