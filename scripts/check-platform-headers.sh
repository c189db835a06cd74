#!/usr/bin/env bash
# Fails when a POSIX or Linux system header is included under src/ outside
# src/platform: every operating-system call goes through the platform layer.
#
#   bash scripts/check-platform-headers.sh [tree]   (default: this repository)
#
# scripts/platform-headers-allowlist.txt of the tree names files that may
# still include such headers while they move; an entry that no longer
# includes one fails too, so the list only shrinks.
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
allowlist="$root/scripts/platform-headers-allowlist.txt"

headers='unistd|fcntl|poll|pthread|signal|csignal|dirent|termios|termio|pty|utmp|spawn|netdb|sched|semaphore'
headers+='|ifaddrs|grp|pwd|shadow|dlfcn|syslog|wait|err|ucontext|mqueue|aio|libgen|fnmatch|glob|wordexp|ftw'
headers+='|utime|resolv|mntent|paths|execinfo|elf|link|strings|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|linux/[^>]*|net/[^>]*'
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*<(${headers})(\\.h)?>"

cd "$root"
mapfile -t offenders < <(
  grep -rlE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.c' --include='*.ipp' \
    "$pattern" src 2>/dev/null | grep -v '^src/platform/' | sort
)
allowed=()
if [[ -f "$allowlist" ]]; then
  mapfile -t allowed < <(grep -vE '^[[:space:]]*(#|$)' "$allowlist" | sort)
fi

status=0
for file in "${offenders[@]}"; do
  # A here-string, not a pipe: grep -q leaving early must not fail the test
  # through printf's broken pipe under pipefail.
  if ! grep -qxF -- "$file" <<<"$(printf '%s\n' "${allowed[@]}")"; then
    echo "check-platform-headers: $file includes a system header outside src/platform:" >&2
    grep -nE "$pattern" "$file" | sed 's/^/    /' >&2
    status=1
  fi
done
for file in "${allowed[@]}"; do
  if ! grep -qxF -- "$file" <<<"$(printf '%s\n' "${offenders[@]}")"; then
    echo "check-platform-headers: $file is allow-listed but includes no system header; remove it from $(basename "$allowlist")" >&2
    status=1
  fi
done
if [[ $status -ne 0 ]]; then
  echo "check-platform-headers: move these calls behind src/platform (see the header comments there)" >&2
fi
exit $status
