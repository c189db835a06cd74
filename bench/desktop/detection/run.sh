#!/usr/bin/env bash
# Builds and runs the detection benchmark: bench/desktop/detection/run.sh [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD_DIR:-"$root/build"}
cmake --build "$build" -j4 --target desktop_detection_bench
exec "$build/bench/desktop/desktop_detection_bench" "$@"
