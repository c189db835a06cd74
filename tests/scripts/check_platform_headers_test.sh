#!/usr/bin/env bash
# Runs scripts/check-platform-headers.sh over small trees made here: a clean
# tree passes, a planted system header outside src/platform fails, and the
# allow-list admits exactly the files it names.
set -uo pipefail
script="$1/scripts/check-platform-headers.sh"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

expect() {  # expect <pass|fail> <case name>
  local want=$1 name=$2 got=pass
  bash "$script" "$tree" >"$tree/check.out" 2>&1 || got=fail
  if [[ $got != "$want" ]]; then
    echo "FAIL: $name: expected $want, got $got"
    sed 's/^/    /' "$tree/check.out"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

reset_tree() {
  rm -rf "$tree"/src "$tree"/scripts
  mkdir -p "$tree/src/common" "$tree/src/platform" "$tree/src/agent/pkg" "$tree/scripts"
  printf '#include <string>\n#include "platform/fd_io.h"\n' >"$tree/src/common/clean.cpp"
  printf '#include <unistd.h>\n#include <sys/socket.h>\n' >"$tree/src/platform/fd_io.cpp"
}

reset_tree
expect pass "system headers inside src/platform only"

for header in 'unistd.h' 'sys/socket.h' 'netinet/in.h' 'arpa/inet.h' 'linux/limits.h' 'pthread.h' 'pty.h' \
  'termios.h' 'csignal' 'poll.h'; do
  reset_tree
  printf '#include <string>\n  #  include <%s>\n' "$header" >"$tree/src/agent/pkg/planted.cpp"
  expect fail "planted <$header> outside src/platform"
done

reset_tree
printf '#include <fcntl.h>\n' >"$tree/src/common/planted.h"
expect fail "planted include in a header of src/common"

reset_tree
printf '#include <unistd.h>\n' >"$tree/src/agent/pkg/moving.cpp"
printf '# moving\nsrc/agent/pkg/moving.cpp\n' >"$tree/scripts/platform-headers-allowlist.txt"
expect pass "allow-listed file"

reset_tree
printf 'src/agent/pkg/moved.cpp\n' >"$tree/scripts/platform-headers-allowlist.txt"
printf '#include <string>\n' >"$tree/src/agent/pkg/moved.cpp"
expect fail "stale allow-list entry"

reset_tree
printf '#include <cstdio>\n#include <system_error>\n#include <filesystem>\n' >"$tree/src/agent/pkg/standard.cpp"
expect pass "standard C++ headers"

exit $((failures > 0))
