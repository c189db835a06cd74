#include "agent/configscript/prologue.h"

namespace orvane::configscript {

// The one implementation of Write-OrvaneConfigFile; the PowerShell prologue
// hands its writes to it as well.
//
// - A target reached through a symbolic link is written through: the file
//   the link finally names is backed up, journaled and replaced, and the
//   link stays. A dangling link, or a link that leads out of the home
//   folder, is refused before anything is written.
// - The journal line goes in before the target is touched, so a write that
//   fails half-way is still undone. A backup never overwrites one that
//   exists, and keeps the file's mode, owner and extended attributes, which
//   a rollback gives back.
// - A replaced file keeps its mode, owner and extended attributes (a file
//   whose owner cannot be kept is refused); a new file gets the mode that
//   the script's umask gives.
std::string_view bashPrologue() {
  return R"PROLOGUE(set -e
set -o pipefail
Write-OrvaneConfigFile() {
  local target content content_file=
  if [ "$#" -eq 3 ] && [ "$1" = --content-file ]; then
    content_file=$2
    target=$3
  elif [ "$#" -eq 2 ]; then
    target=$1
    content=$2
  else
    echo "Write-OrvaneConfigFile: expected a path and its content" >&2
    exit 1
  fi
  case "$target" in
    /*) ;;
    *) target="$PWD/$target" ;;
  esac
  if [ -L "$target" ] && [ ! -e "$target" ]; then
    echo "Configuration target is a dangling symbolic link: $target" >&2
    exit 1
  fi
  local real plain home
  real=$(realpath -m -- "$target")
  plain=$(realpath -m -s -- "$target")
  if [ "$real" != "$plain" ]; then
    home=$(realpath -m -- "${HOME:-/nonexistent}")
    case "$real" in
      "$home"/*) ;;
      *)
        echo "Configuration target links outside the home folder: $target -> $real" >&2
        exit 1
        ;;
    esac
  fi
  if [ -d "$real" ]; then
    echo "Configuration target is a directory" >&2
    exit 1
  fi
  local transaction="${ORVANE_CONFIG_TRANSACTION:?ORVANE_CONFIG_TRANSACTION is not set}"
  local journal="$transaction/journal" index=0 existed=0 encoded temp backup
  if [ -f "$journal" ]; then
    index=$(($(wc -l < "$journal")))
  fi
  if [ -f "$real" ]; then
    existed=1
    if [ ! -O "$real" ] && [ "$(id -u)" != 0 ]; then
      echo "Write-OrvaneConfigFile: $target belongs to another user; its owner could not be kept" >&2
      exit 1
    fi
    backup="$transaction/$index.bak"
    if [ -e "$backup" ] || ! cp --preserve=mode,ownership,xattr -- "$real" "$backup"; then
      echo "Write-OrvaneConfigFile: cannot back up $target" >&2
      exit 1
    fi
  fi
  encoded=$(printf '%s' "$real" | base64 -w 0)
  if ! (umask 077; printf '%s\t%s\n' "$encoded" "$existed" >> "$journal"); then
    echo "Write-OrvaneConfigFile: cannot journal $target" >&2
    exit 1
  fi
  temp="$real.orvane-$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n').tmp"
  if ! {
    if [ "$existed" = 1 ]; then
      (umask 077; if [ -n "$content_file" ]; then cat -- "$content_file"; else printf '%s' "$content"; fi > "$temp") &&
        cp --attributes-only --preserve=mode,ownership,xattr -- "$real" "$temp" &&
        [ "$(stat -c %u:%g -- "$temp")" = "$(stat -c %u:%g -- "$real")" ]
    else
      if [ -n "$content_file" ]; then cat -- "$content_file"; else printf '%s' "$content"; fi > "$temp"
    fi
  } || ! mv -f -- "$temp" "$real"; then
    rm -f -- "$temp"
    echo "Write-OrvaneConfigFile: cannot write $target" >&2
    exit 1
  fi
}
)PROLOGUE";
}

std::string powershellPrologue() {
  std::string text = R"PROLOGUE($ErrorActionPreference = 'Stop'
$script:OrvaneConfigWriter = @'
)PROLOGUE";
  text += bashPrologue();
  text += R"PROLOGUE(Write-OrvaneConfigFile "$@"
'@
function Write-OrvaneConfigFile {
  param(
    [Parameter(Mandatory = $true)][string]$Path,
    [Parameter(Mandatory = $true)][AllowEmptyString()][string]$Content
  )
  $target = $ExecutionContext.SessionState.Path.GetUnresolvedProviderPathFromPSPath($Path)
  $transaction = $env:ORVANE_CONFIG_TRANSACTION
  if ([string]::IsNullOrEmpty($transaction)) { throw 'ORVANE_CONFIG_TRANSACTION is not set' }
  $utf8 = New-Object System.Text.UTF8Encoding($false)
  # The writer goes through a file, not an argument: no quoting rule of any
  # PowerShell version can change it on the way.
  $writer = [System.IO.Path]::Combine($transaction, 'write-config.sh')
  if (-not [System.IO.File]::Exists($writer)) { [System.IO.File]::WriteAllText($writer, $script:OrvaneConfigWriter, $utf8) }
  $contentFile = [System.IO.Path]::Combine($transaction, 'content-' + [Guid]::NewGuid().ToString('N'))
  [System.IO.File]::WriteAllText($contentFile, $Content, $utf8)
  try {
    & /bin/bash --noprofile --norc $writer --content-file $contentFile $target
    if ($LASTEXITCODE -ne 0) { throw "Write-OrvaneConfigFile failed for $target" }
  } finally {
    [System.IO.File]::Delete($contentFile)
  }
}
)PROLOGUE";
  return text;
}

}  // namespace orvane::configscript
