#!/bin/sh
# Builds and runs the in-app terminal stream and poll benchmark:
#   bench/desktop/session_stream/run.sh [MB] [stream runs] [polls]
# BUILD_DIR chooses the build folder (default build-bench, release build; see ../run_bench.sh).
exec "$(dirname "$0")/../run_bench.sh" session_stream "$@"
