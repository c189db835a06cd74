#!/bin/sh
# Builds and runs the daemon client benchmark (cold ensure and state_get
# beside the bare agent program):
#   bench/desktop/daemon_client/run.sh [cold runs] [state_get runs]
# BUILD_DIR chooses the build folder (default build-bench, release build; see ../run_bench.sh).
exec "$(dirname "$0")/../run_bench.sh" daemon_client "$@"
