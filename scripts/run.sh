#!/usr/bin/env bash
# The demo: installs what is missing, builds, lays out a demo client directory (working database,
# attachments, logs) under demo/, installs the archiver's program folder into it and runs one
# archiving run, then shows what the run left behind.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quor_demo copydata >/dev/null

demo="$PWD/demo"
rm -rf "$demo"
mkdir -p "$demo/registry" "$demo/runtime" "$demo/archives"
export QUOR_REGISTRY_ROOT="$demo/registry"
export QUOR_RUNTIME_DIR="$demo/runtime"
client="$demo/client"

./build/bin/quor_demo layout "$client"
cmake --install build --prefix "$client/Archivator" >/dev/null
cp build/bin/quor_demo "$client/Archivator/"

echo "== client directory before the run"
(cd "$client" && find data -type f | sort)

# The stand-in for the client's window records what the archiver tells it.
./build/bin/copydata listen "Quor 5" > "$demo/client-window.txt" &
listener=$!
trap 'kill $listener 2>/dev/null || true' EXIT
for _ in $(seq 50); do ./build/bin/copydata find "Quor 5" && break; sleep 0.1; done

echo "== archiving run"
"$client/Archivator/quor_demo" archive "Демонстрация" "$demo/archives"

echo "== what the run left"
echo "-- archive data files:"; ls -l "$demo/archives"
# The program's files are in code page 1251; shown here in the terminal's UTF-8.
echo "-- clear-job file:"; for f in "$client/clearjob"/*; do echo "$f"; iconv -f CP1251 -t UTF-8 "$f" | head -12; done
echo "-- archs.ini:"; iconv -f CP1251 -t UTF-8 "$client/Archivator/archs.ini"
echo "-- client window received:"; cat "$demo/client-window.txt"
echo "-- log: $(ls "$client/Archivator/logs/"*.log)"
