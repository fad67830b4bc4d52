#!/usr/bin/env bash
# The demo: installs what is missing, builds, lays out a demo client directory under demo/ (working
# database with folders and messages, attachments, old client logs), installs the archiver and the
# stand-in client into it, sets a daily run one minute ahead, and starts both. With a display the
# window opens; without one the archiver runs offscreen, and the script waits for the scheduled
# run, prints its outcome and stops both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

bash scripts/install-deps.sh
echo "== building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target archivator Quor5.exe demo_layout copydata >/dev/null

demo="${QUOR_DEMO_DIR:-$root/demo}" # another folder for the demo: QUOR_DEMO_DIR
stop_demo() {
  for f in "$demo"/archivator.pid "$demo"/client.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$f"
  done
}
# A demo left by an earlier start: its programs are stopped and the folder is laid out anew.
if [ -d "$demo" ]; then
  echo "== replacing the previous demo in $demo"
  stop_demo
  rm -rf "$demo"
fi
mkdir -p "$demo/registry" "$demo/runtime" "$demo/archives"
export QUOR_REGISTRY_ROOT="$demo/registry"
export QUOR_RUNTIME_DIR="$demo/runtime"
client="$demo/client"
program="$client/Archivator"
run_at=$(date -d '+60 seconds' +%H:%M:%S)

./build/bin/demo_layout "$client" "$demo/archives" "$run_at"
cmake --install build --prefix "$program" >/dev/null
cmake --install build --prefix "$client" --component standin >/dev/null

echo "== starting the stand-in client and the archiver"
"$client/Quor5.exe" --record "$demo/client-window.txt" </dev/null >"$demo/client.out" 2>&1 &
echo $! >"$demo/client.pid"
for _ in $(seq 100); do ./build/bin/copydata find "Quor 5" && break; sleep 0.1; done

display=""
if [ -n "${DISPLAY:-}" ] && [ -S "/tmp/.X11-unix/X${DISPLAY#*:}" ]; then
  display=yes
  QT_QPA_PLATFORM=xcb "$program/archivator" </dev/null >"$demo/archivator.out" 2>&1 &
else
  QT_QPA_PLATFORM=offscreen "$program/archivator" </dev/null >"$demo/archivator.out" 2>&1 &
fi
echo $! >"$demo/archivator.pid"
log="$program/logs/$(date +%Y-%m-%d).log"

cat <<TXT

  The archiver runs in $program
    window:          $([ -n "$display" ] && echo "on display $DISPLAY" || echo "none (no display: it runs offscreen)")
    scheduled run:   today at $run_at (daily)
    archive folder:  $demo/archives
    program log:     $log   (code page 1251: iconv -f CP1251 -t UTF-8)
    archive list:    $program/archs.ini
    clear-job files: $client/clearjob/   (the stand-in client applies and removes them)
    client's record: $demo/client-window.txt   (every text the client received)
  Registry: $QUOR_REGISTRY_ROOT   Runtime folder: $QUOR_RUNTIME_DIR

TXT

if [ -n "$display" ]; then
  echo "The window is open; end the archiver from its tray menu or window, or press Ctrl+C here."
  trap 'stop_demo; exit 0' INT TERM
  wait "$(cat "$demo/archivator.pid")" || true
  rm -f "$demo/archivator.pid"
  stop_demo
  exit 0
fi

trap stop_demo EXIT
echo "== waiting for the scheduled run (at most 4 minutes)"
for _ in $(seq 2400); do
  grep -q "mainThread - archThread has ended" "$log" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q "mainThread - archThread has ended" "$log" 2>/dev/null; then
  echo "The run did not end in time; see $log" >&2
  exit 1
fi

echo "== outcome"
echo "-- archive data files:"
ls -l "$demo/archives"
echo "-- archs.ini:"
iconv -f CP1251 -t UTF-8 "$program/archs.ini"
echo "-- messages archived: $(grep -a '^MesCount=' "$program/archs.ini" | tail -1 | cut -d= -f2)"
errors=$(grep -a -c 'ERROR' "$log" || true)
echo "-- error lines in the log: $errors"
grep -a 'ERROR' "$log" | iconv -f CP1251 -t UTF-8 || true
echo "-- texts the client received:"
cat "$demo/client-window.txt"
echo "-- messages left in the client's working database: $(sqlite3 "$client/data/db_quor.qdb" 'select count(*) from msgs_tbl')"
