#!/usr/bin/env bash
# Configures and builds the fuzz targets in BUILD_DIR (g++: its coverage is what the fuzzer
# reads), makes a seed corpus with the archive writer and runs the reader's fuzzer for 60 seconds.
# Fails on any crash, sanitizer report or leak; the failing input is kept in
# BUILD_DIR/fuzz-artifacts/.
set -euo pipefail

BUILD_DIR=${1:?usage: run.sh BUILD_DIR}
SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)

# A folder configured for another compiler (the fuzzer was once built by clang) is configured afresh.
fresh=()
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -qE '^CMAKE_CXX_COMPILER:[A-Z]+=(.*/)?g\+\+' "$BUILD_DIR/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake "${fresh[@]}" -S "$SRC_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_WERROR=ON \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQUOR_FUZZ=ON -DBUILD_TESTING=OFF -DQUOR_BUILD_APP=OFF >/dev/null
cmake --build "$BUILD_DIR" --target fuzz_all

BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/seeds" "$work/corpus" "$BUILD_DIR/fuzz-artifacts"
"$BUILD_DIR/bin/dearch_seed_maker" "$work/seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$BUILD_DIR/bin/dearch_fuzz" -max_total_time=60 -print_final_stats=1 \
  -artifact_prefix="$BUILD_DIR/fuzz-artifacts/" "$work/corpus" "$work/seeds"
