#!/usr/bin/env bash
# Takes the screenshots in docs/: the demo of scripts/run.sh on a virtual display of its own, with a
# window manager, a tray host that starts after the archiver (as it may at login) and the X11
# platform plugin, laid out in a private temporary folder, on a desktop set to Russian. It shows
# the run page after the scheduled run, the archive-list page after a manual archive and the
# connection of the first archive, the open-file dialog of "Загрузить файл архива", and the
# settings dialog with its folder browser. A developer's tool; not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
docs="$PWD/docs"
bash scripts/install-deps.sh --screenshots

work=$(mktemp -d "${TMPDIR:-/tmp}/quor.XXXXXX")
pids=()
finish() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "screenshots: $*" >&2
  exit 1
}
# Runs a check every 0.1 s until it holds, for at most $1 seconds.
await() {
  local tries=$(($1 * 10)) i
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb picks a free display and writes its number to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
await 10 test -s "$work/display" || fail "the virtual display did not start"
export DISPLAY=":$(cat "$work/display")"
# A desktop of its own: a neutral home folder and no session runtime folder; the demo runs in
# Russian (dates and sizes in Qt's dialogs follow the desktop's language).
export HOME="$work/home"
unset XDG_RUNTIME_DIR
mkdir -p "$HOME"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
await 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "the window manager did not start"

LANG=ru_RU.UTF-8 LC_ALL= QUOR_DEMO_DIR="$work/demo" bash scripts/run.sh >"$work/run.txt" 2>&1 &
pids+=($!)
await 900 grep -qs "The window is open" "$work/run.txt" || fail "the demo did not start: $(cat "$work/run.txt")"

# The shown window of the archiver with this title (the tray icon's window has the main window's
# title too: the widest one).
window_of() {
  local id best="" width=0 info w
  for id in $(xwininfo -root -tree | grep -F "\"$1\": (\"archivator\"" | awk '{print $1}'); do
    info=$(xwininfo -id "$id")
    grep -q IsViewable <<<"$info" || continue
    w=$(awk '/Width:/ {print $2}' <<<"$info")
    if [ "$w" -gt "$width" ]; then best=$id width=$w; fi
  done
  [ -n "$best" ] && echo "$best"
}
await 30 window_of 'Quor 5 Archivator' >/dev/null || fail "the window did not open"
main=$(window_of 'Quor 5 Archivator')

# The tray host starts after the archiver: the icon must still arrive.
trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true --SetPartialStrut true \
  --transparent false >"$work/trayer.log" 2>&1 &
pids+=($!)
icon_docked() { xwininfo -root -tree | grep -A8 '"panel"' | grep -q 'Quor 5 Archivator'; }
await 30 icon_docked || fail "the tray icon did not arrive"

log_dir="$work/demo/client/Archivator/logs"
runs_ended() { [ "$(cat "$log_dir"/*.log 2>/dev/null | grep -a -c 'mainThread - archThread has ended')" -ge "$1" ]; }
await 180 runs_ended 1 || fail "the scheduled run did not end"

# Clicks at a point of a window's client area (xdotool's own window geometry counts the frame twice).
click() {
  local x y
  x=$(xwininfo -id "$1" | awk '/Absolute upper-left X:/ {print $4}')
  y=$(xwininfo -id "$1" | awk '/Absolute upper-left Y:/ {print $4}')
  xdotool mousemove $((x + $2)) $((y + $3)) click 1
  sleep "${4:-0.5}"
}
shot() {
  sleep 0.5
  import -window "$1" "$docs/$2"
  echo "docs/$2"
}
dialog() {
  await 10 window_of "$1" >/dev/null || fail "no window $1"
  window_of "$1"
}

xdotool windowactivate --sync "$main"
shot "$main" main-window.png

# A second archive, made by hand under a typed name.
click "$main" 1018 634
name_box=$(dialog 'Новый архив')
click "$name_box" 142 45 0.3
# Letters outside the keyboard's layout, typed key by key, may be lost while the window learns each
# new key map: the name is pasted from the clipboard instead.
archive_name="Архив за квартал"
printf %s "$archive_name" | xclip -selection clipboard -i
xdotool key ctrl+v
sleep 0.3
click "$name_box" 69 75 # "Принять"
await 60 runs_ended 2 || fail "the manual run did not end"
grep -aqF "$(printf %s "$archive_name" | iconv -f UTF-8 -t CP1251)" "$work/demo/client/Archivator/archs.ini" ||
  fail "the manual archive is not listed under the name typed"
sleep 1

# Connect the first archive; the stand-in client answers; show the connected one's details.
click "$main" 175 12
click "$main" 100 80
click "$main" 553 94 3
click "$main" 800 80
shot "$main" archive-lists.png

# "Загрузить файл архива", sent to the archive folder by its path typed whole.
click "$main" 553 148 1
open_dialog=$(dialog 'Открыть')
xdotool type --delay 20 "$work/demo/archives/"
xdotool key Escape Return
sleep 1
click "$open_dialog" 200 70 # the first archive
shot "$open_dialog" open-file-dialog.png
xdotool key Escape
sleep 0.5

# The settings and their folder browser.
click "$main" 75 12 0.3
click "$main" 859 634 1
settings=$(dialog 'Работа с архивами')
shot "$settings" settings-dialog.png
click "$settings" 202 163 1
browser=$(dialog 'Выберите папку')
click "$browser" 543 22 1 # up to the demo's folder
click "$browser" 200 70   # its first folder
shot "$browser" folder-dialog.png
xdotool key Escape
sleep 0.5
xdotool key Escape
