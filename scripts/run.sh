#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the agent program.
# Arguments are passed to orvane-agent; without any it runs the task daemon in
# the foreground with the default endpoint and state folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build --target orvane-agent orvane-session-host
if (($# == 0)); then
  exec build/src/agent/orvane-agent
fi
exec build/src/agent/orvane-agent "$@"
