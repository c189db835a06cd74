#!/bin/sh
# Builds and runs the bridge benchmark (page-to-desktop calls in the real
# window beside a bare WebKitGTK handler with reply, same run, same screen):
#   bench/desktop/bridge/run.sh [--calls N] [--rounds R]
# BUILD_DIR chooses the build folder (default build-bench, release build; see ../run_bench.sh).
exec "$(dirname "$0")/../run_bench.sh" bridge "$@"
