#!/bin/sh
# Builds and runs the desktop start-up benchmark (first paint and memory of
# orvane-desktop beside a bare WebKitGTK window on the same virtual screen):
#   bench/desktop/startup/run.sh [--runs N] [--page DIR] [--colour RRGGBB]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target desktop_startup_bench -j "${BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/desktop/desktop_startup_bench" "$@"
