#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the agent program.
# Arguments are passed to orvane-agent; without any it runs the task daemon in
# the foreground with the default endpoint and state folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target orvane-agent orvane-session-host
if (($# == 0)); then
  # The desktop's defaults: the fixed pipe name and the task-daemon folder of
  # the data folder ($LOCALAPPDATA when set, else $XDG_DATA_HOME, else
  # ~/.local/share).
  data_root="${LOCALAPPDATA:-}"
  if [[ -z "${data_root//[[:space:]]/}" ]]; then
    data_root="${XDG_DATA_HOME:-$HOME/.local/share}"
  fi
  exec build/bin/orvane-agent daemon --endpoint '\\.\pipe\Orvane' --state-dir "$data_root/Orvane/task-daemon"
fi
exec build/bin/orvane-agent "$@"
