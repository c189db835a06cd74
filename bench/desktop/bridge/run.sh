#!/bin/sh
# Builds and runs the bridge benchmark (page-to-desktop calls in the real
# window beside a bare WebKitGTK handler with reply, same run, same screen):
#   bench/desktop/bridge/run.sh [--calls N] [--rounds R]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target desktop_bridge_bench -j "${BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/desktop/desktop_bridge_bench" "$@"
