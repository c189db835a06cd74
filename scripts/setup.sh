#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: does
# nothing when every package is present and runs `apt-get update` at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  nlohmann-json3-dev libsqlite3-dev sqlite3 libcurl4-openssl-dev libboost-dev
  libssl-dev libyaml-cpp-dev libre2-dev libutf8proc-dev libvterm-dev libbrotli-dev libfmt-dev
  libidn2-dev libicu-dev curl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  procps tmux python3
  chromium
  # The desktop window (GTK 3 + WebKitGTK), a font with Chinese glyphs for
  # its texts, and the virtual screen, WebDriver and key presses its tests
  # run on; a private message bus stands in for the system bus.
  libgtk-3-dev libwebkit2gtk-4.1-dev fonts-wqy-microhei
  xvfb xauth webkit2gtk-driver xdotool dbus-daemon
)

# The page builds with the machine's Node.js and npm (Vite needs Node 20.19 or
# later); Debian's own nodejs is too old, so it is checked, not installed.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: node and npm are required to build the page (Node.js 20.19 or later)" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
