#!/bin/sh
# Builds one desktop benchmark in a release build and runs it:
#   bench/desktop/run_bench.sh NAME [arguments of the benchmark]
# runs the target desktop_NAME_bench. BUILD_DIR chooses the build folder
# (default build-bench), BUILD_JOBS the build's parallel jobs (default 4).
set -eu
name=$1
shift
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
# The desktop embeds the page's own build: a folder configured without the
# page would measure the placeholder page instead.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=ON -DORVANE_BUILD_PAGE=ON >/dev/null
cmake --build "$build" --target "desktop_${name}_bench" -j "${BUILD_JOBS:-4}" >/dev/null
exec "$build/bench/desktop/desktop_${name}_bench" "$@"
