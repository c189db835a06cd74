#!/bin/bash
# Builds and runs the router benchmark: direct, through the router, through
# nginx, against one loopback upstream. Extra arguments go to the benchmark
# (--rate, --seconds, --connections, --agent PATH to time another build of
# the agent program).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
if ! command -v nginx >/dev/null 2>&1 && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
if ! command -v nginx >/dev/null 2>&1; then
  # RUNLEVEL=1 keeps the package from starting its own service.
  (apt-get update -qq && RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx) >/dev/null 2>&1 ||
    echo "nginx could not be installed; the nginx column stays empty" >&2
  PATH=$PATH:/usr/sbin
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
ninja -j "${JOBS:-3}" -C "$build" orvane-agent apiproxy_bench >/dev/null
exec "$build/bench/apiproxy/apiproxy_bench" --nginx "$(command -v nginx || true)" "$@"
