#!/usr/bin/env bash
# Sets up, builds (optimised build/ and sanitized build-asan/) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON -DZELTO_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure --parallel "$(nproc)") | tee build-asan/ctest.log
if [ -f fuzz/CMakeLists.txt ]; then
  tools/build.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DZELTO_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  tools/fuzz.sh build-fuzz "${ZELTO_FUZZ_SECONDS:-60}"
fi
# The test count, once more as the last line.
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' build-asan/ctest.log | tail -1)
total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
echo "tests: $((total - failed)) passed, $failed failed"
