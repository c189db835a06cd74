#!/bin/sh
# Builds and runs the detection benchmark (parallel detection and the
# environment check beside their serial reference):
#   bench/desktop/detection/run.sh [rounds]
# BUILD_DIR chooses the build folder (default build-bench, release build; see ../run_bench.sh).
exec "$(dirname "$0")/../run_bench.sh" detection "$@"
