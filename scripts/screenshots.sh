#!/usr/bin/env bash
# Takes the screenshots in docs/: the demo of scripts/run.sh on a virtual display with the real X11
# platform plugin, after its scheduled run: the run page, the archive-list page and the settings
# dialog. A developer's tool; not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
for tool in Xvfb:xvfb xdotool:xdotool import:imagemagick; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

display=:97
Xvfb "$display" -screen 0 1600x1000x24 >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
DISPLAY=$display bash scripts/run.sh >/tmp/quor-screenshots-run.txt 2>&1 &
demo=$!
trap 'kill $demo 2>/dev/null; wait $demo 2>/dev/null; kill $xvfb' EXIT

log_dir=demo/client/Archivator/logs
for _ in $(seq 3000); do
  grep -qs "The window is open" /tmp/quor-screenshots-run.txt && break
  sleep 0.1
done
for _ in $(seq 1800); do
  grep -qs "mainThread - archThread has ended" "$log_dir"/*.log && break
  sleep 0.1
done
sleep 1
window=$(xdotool search --name "^Quor 5 Archivator$" | head -1)
shot() { import -window root -crop 1106x667+300+300 "$1"; }

shot docs/main-window.png
xdotool mousemove 475 312 click 1 && sleep 0.5
shot docs/archive-lists.png
xdotool mousemove 375 312 click 1 && sleep 0.3
xdotool mousemove 1159 934 click 1 && sleep 0.8
dialog=$(xdotool search --name "Работа с архивами" | head -1)
import -window "$dialog" docs/settings-dialog.png
xdotool key Escape
echo "docs/main-window.png docs/archive-lists.png docs/settings-dialog.png (window $window)"
