#!/bin/sh
# Builds and runs the command round trip and session channel benchmark (the
# real window's session_list beside the bare task run, its stream channel
# beside the pump into a C++ sink, same run, same daemon):
#   bench/desktop/command_roundtrip/run.sh [--calls N] [--rounds R] [--sessions S] [--megabytes M] [--streams K]
# BUILD_DIR chooses the build folder (default build-bench, release build; see ../run_bench.sh).
exec "$(dirname "$0")/../run_bench.sh" command_roundtrip "$@"
