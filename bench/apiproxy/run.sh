#!/bin/bash
# Builds and runs a router benchmark against nginx and one loopback
# upstream: `run.sh [ARGS]` latency and throughput (--rounds, --seconds),
# `run.sh streams [ARGS]` event streams held (--streams, --rounds, --settle);
# --agent PATH times another build of the agent program.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
program=apiproxy_bench
if [[ "${1:-}" == streams ]]; then
  program=streams_bench
  shift
fi
if ! command -v nginx >/dev/null 2>&1 && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
if ! command -v nginx >/dev/null 2>&1; then
  # RUNLEVEL=1 keeps the package from starting its own service.
  (apt-get update -qq && RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx) >/dev/null 2>&1 ||
    { echo "nginx could not be installed; it is the reference of these benchmarks" >&2; exit 1; }
  PATH=$PATH:/usr/sbin
fi
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
fi
ninja -j "${JOBS:-3}" -C "$build" orvane-agent "$program" >/dev/null
exec "$build/bench/apiproxy/$program" --nginx "$(command -v nginx)" "$@"
