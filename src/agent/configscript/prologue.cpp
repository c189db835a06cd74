#include "agent/configscript/prologue.h"

namespace orvane::configscript {

// The journal line goes in before the target is touched, so a write that
// fails half-way is still undone. A backup never overwrites one that exists.
std::string_view bashPrologue() {
  return R"PROLOGUE(set -e
set -o pipefail
Write-OrvaneConfigFile() {
  if [ "$#" -ne 2 ]; then
    echo "Write-OrvaneConfigFile: expected a path and its content" >&2
    exit 1
  fi
  local target="$1"
  case "$target" in
    /*) ;;
    *) target="$PWD/$target" ;;
  esac
  if [ -d "$target" ]; then
    echo "Configuration target is a directory" >&2
    exit 1
  fi
  local transaction="${ORVANE_CONFIG_TRANSACTION:?ORVANE_CONFIG_TRANSACTION is not set}"
  local journal="$transaction/journal" index=0 existed=0 encoded temp
  if [ -f "$journal" ]; then
    index=$(($(wc -l < "$journal")))
  fi
  if [ -f "$target" ]; then
    existed=1
    if ! (set -C; umask 077; cat -- "$target" > "$transaction/$index.bak"); then
      echo "Write-OrvaneConfigFile: cannot back up $target" >&2
      exit 1
    fi
  fi
  encoded=$(printf '%s' "$target" | base64 -w 0)
  if ! (umask 077; printf '%s\t%s\n' "$encoded" "$existed" >> "$journal"); then
    echo "Write-OrvaneConfigFile: cannot journal $target" >&2
    exit 1
  fi
  temp="$target.orvane-$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n').tmp"
  if ! (umask 077; printf '%s' "$2" > "$temp") ||
     { [ "$existed" = 1 ] && ! chmod --reference="$target" -- "$temp"; } ||
     ! mv -f -- "$temp" "$target"; then
    rm -f -- "$temp"
    echo "Write-OrvaneConfigFile: cannot write $target" >&2
    exit 1
  fi
}
)PROLOGUE";
}

std::string_view powershellPrologue() {
  return R"PROLOGUE($ErrorActionPreference = 'Stop'
function Write-OrvaneConfigFile {
  param(
    [Parameter(Mandatory = $true)][string]$Path,
    [Parameter(Mandatory = $true)][AllowEmptyString()][string]$Content
  )
  $target = [System.IO.Path]::GetFullPath($Path)
  if ([System.IO.Directory]::Exists($target)) { throw 'Configuration target is a directory' }
  $transaction = $env:ORVANE_CONFIG_TRANSACTION
  if ([string]::IsNullOrEmpty($transaction)) { throw 'ORVANE_CONFIG_TRANSACTION is not set' }
  $journal = [System.IO.Path]::Combine($transaction, 'journal')
  $index = 0
  if ([System.IO.File]::Exists($journal)) { $index = @([System.IO.File]::ReadAllLines($journal)).Count }
  $existed = '0'
  if ([System.IO.File]::Exists($target)) {
    $existed = '1'
    [System.IO.File]::Copy($target, [System.IO.Path]::Combine($transaction, "$index.bak"), $false)
  }
  $utf8 = New-Object System.Text.UTF8Encoding($false)
  $encoded = [Convert]::ToBase64String($utf8.GetBytes($target))
  [System.IO.File]::AppendAllText($journal, "$encoded`t$existed`n", $utf8)
  $temp = $target + '.orvane-' + [Guid]::NewGuid().ToString('N') + '.tmp'
  try {
    [System.IO.File]::WriteAllText($temp, $Content, $utf8)
    [System.IO.File]::Move($temp, $target, $true)
  } finally {
    if ([System.IO.File]::Exists($temp)) { [System.IO.File]::Delete($temp) }
  }
}
)PROLOGUE";
}

}  // namespace orvane::configscript
