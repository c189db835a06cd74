#!/bin/bash
# Builds and runs the download benchmark (release build in build-bench, or
# the already configured build folder BUILD_DIR names). Extra arguments go to
# the benchmark (--size BYTES, --rounds N, --agent PATH).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
command -v curl >/dev/null 2>&1 || (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq curl) >/dev/null
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
fi
ninja -j "${JOBS:-3}" -C "$build" orvane-agent download_bench >/dev/null
exec "$build/bench/download/download_bench" "$@"
