#!/bin/sh
# Builds and runs the command round trip and session channel benchmark (the
# real window's session_list beside the bare task run, its stream channel
# beside the pump into a C++ sink, same run, same daemon):
#   bench/desktop/command_roundtrip/run.sh [--calls N] [--rounds R] [--sessions S] [--megabytes M] [--streams K]
# BUILD_DIR chooses the build folder (default build-bench, release build).
set -eu
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target desktop_command_roundtrip_bench -j "${BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/desktop/desktop_command_roundtrip_bench" "$@"
