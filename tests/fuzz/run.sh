#!/usr/bin/env bash
# Builds the fuzz targets in BUILD_DIR (configured with clang when new), makes a seed corpus with
# the archive writer and runs the reader's fuzzer for 60 seconds. Fails on any crash or
# sanitizer report; the failing input is kept in BUILD_DIR/fuzz-artifacts/.
set -euo pipefail

BUILD_DIR=${1:?usage: run.sh BUILD_DIR}
SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S "$SRC_DIR" -B "$BUILD_DIR" -G Ninja -DQUOR_FUZZ=ON -DQUOR_BUILD_APP=OFF -DQUOR_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
fi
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
