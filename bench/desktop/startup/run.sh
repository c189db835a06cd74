#!/bin/sh
# Builds and runs the desktop start-up benchmark (first paint and memory of
# orvane-desktop beside a bare WebKitGTK window on the same virtual screen):
#   bench/desktop/startup/run.sh [--runs N] [--page DIR] [--colour RRGGBB]
# BUILD_DIR chooses the build folder (default build-bench, release build; see ../run_bench.sh).
exec "$(dirname "$0")/../run_bench.sh" startup "$@"
