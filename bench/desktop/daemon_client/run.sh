#!/bin/sh
# Builds and runs the daemon client benchmark (cold ensure and state_get
# beside the bare agent program):
#   bench/desktop/daemon_client/run.sh [cold runs] [state_get runs]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target desktop_daemon_client_bench -j "${BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/desktop/desktop_daemon_client_bench" "$@"
