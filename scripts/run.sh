#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs one of them.
#   bash scripts/run.sh                 the desktop window (orvane-desktop)
#   bash scripts/run.sh desktop [args]  the same, with its arguments
#   bash scripts/run.sh daemon          the task daemon in the foreground with
#                                       the desktop's endpoint and state folder
#   bash scripts/run.sh <mode> [args]   any other orvane-agent mode
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Paths relative to the checkout in ccache's keys: any clone of the project
# reuses what another folder's build compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target orvane-desktop orvane-agent orvane-session-host

mode="${1:-desktop}"
(($# == 0)) || shift

if [[ "$mode" == desktop ]]; then
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run: no display; the window opens on a virtual screen (xvfb-run)" >&2
    exec xvfb-run -a build/bin/orvane-desktop "$@"
  fi
  exec build/bin/orvane-desktop "$@"
fi

if [[ "$mode" == daemon && $# -eq 0 ]]; then
  # The desktop's defaults: the fixed pipe name and the task-daemon folder of
  # the data folder ($LOCALAPPDATA when set, else $XDG_DATA_HOME, else
  # ~/.local/share).
  data_root="${LOCALAPPDATA:-}"
  if [[ -z "${data_root//[[:space:]]/}" ]]; then
    data_root="${XDG_DATA_HOME:-$HOME/.local/share}"
  fi
  exec build/bin/orvane-agent daemon --endpoint '\\.\pipe\Orvane' --state-dir "$data_root/Orvane/task-daemon"
fi
exec build/bin/orvane-agent "$mode" "$@"
