#!/bin/sh
# Builds and runs the redaction benchmark:  bench/agentjob/run.sh [runs]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
ninja -j "${JOBS:-3}" -C "$build" agentjob_bench >/dev/null
exec "$build/bench/agentjob/agentjob_bench" "$@"
