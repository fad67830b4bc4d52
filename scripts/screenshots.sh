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
log=$(ls "$log_dir"/*.log)
runs_ended() { grep -a -c "mainThread - archThread has ended" "$log" || true; }
click() { xdotool mousemove $((300 + $1)) $((300 + $2)) click 1; sleep "${3:-0.5}"; }
shot() { import -window root -crop 1106x667+300+300 "$1"; }

shot docs/main-window.png

# A second archive, made by hand under a typed name.
click 1018 634 1.5
click 519 326 0.3 # the name field
xdotool type --delay 30 "Архив за квартал"
click 480 360 0.5 # "Принять" of the name dialog, centred on the window
for _ in $(seq 600); do [ "$(runs_ended)" -ge 2 ] && break; sleep 0.1; done
sleep 1

# Connect the first archive; the stand-in client answers; show the connected one's details.
click 175 12
click 100 80
click 553 94 3
click 800 80
shot docs/archive-lists.png

click 75 12 0.3
click 859 634 1
dialog=$(xdotool search --name "Работа с архивами" | head -1)
import -window "$dialog" docs/settings-dialog.png
xdotool key Escape
echo "docs/main-window.png docs/archive-lists.png docs/settings-dialog.png"
