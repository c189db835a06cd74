#!/bin/sh
# Builds and runs the in-app terminal stream and poll benchmark:
#   bench/desktop/session_stream/run.sh [MB] [stream runs] [polls]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target desktop_session_stream_bench -j "${BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/desktop/desktop_session_stream_bench" "$@"
