#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the sanitizers, the fuzzer and the
# benchmarks need. Quick and silent when everything is present already. With --screenshots also
# what scripts/screenshots.sh needs: a window manager, a tray host, input, clipboard and capture tools.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libclang-rt-14-dev
  qt6-base-dev qt6-translations-l10n libgl-dev fonts-liberation2 fonts-dejavu-core
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev
  libbenchmark-dev
  xvfb xauth
)
if [ "${1:-}" = "--screenshots" ]; then
  packages+=(openbox trayer xdotool xclip x11-utils imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
