#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first a plain build, then the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the archive reader's fuzzer. Between
# them a Release build is compiled with warnings as errors, so that no build type warns.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export CTEST_OUTPUT_ON_FAILURE=1

echo "== plain build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== release build (compiled, not run: the optimiser's warnings differ, and no build type may warn)"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOR_WERROR=ON -DQUOR_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j"$jobs"

echo "== sanitizer build"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUOR_SANITIZE=ON -DQUOR_BUILD_BENCH=OFF \
      -DQUOR_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzzer"
bash tests/fuzz/run.sh build-fuzz
echo "== all tests passed"
