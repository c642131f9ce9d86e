#!/usr/bin/env bash
# Sets up, builds and runs every test: an optimised build (build/), every
# test under AddressSanitizer+UBSan (build-asan/), the preview pictures drawn
# and checked, the tests that start threads or draw under ThreadSanitizer
# (build-tsan/), then the fuzz targets. The last
# line counts the tests of both sanitized trees; the script fails when any
# test or fuzz target does.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
# The four build trees take about 6 GB; a full disk fails the build far
# from its cause, so say how much there is first.
df -h . | tail -1 | awk '{print "disk: " $4 " free of " $2}'
tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON -DZELTO_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0

# A private sound server for the tests labelled `linux` (the real platform's
# audio); without one they skip.
# The private servers below are stopped however the script ends.
sound=$(mktemp -d); xdesk=$(mktemp -d); systembus=$(mktemp -d)
trap 'tools/sound-server.sh stop "$sound"; rm -rf "$sound"; tools/x-session.sh stop "$xdesk"; rm -rf "$xdesk"
      tools/system-bus.sh stop "$systembus"; rm -rf "$systembus"' EXIT
if server=$(tools/sound-server.sh start "$sound"); then
  export "$server" ZELTO_TEST_SOUND_SERVER=1
else
  echo "sound server: could not start; the tests labelled linux are skipped" >&2
fi

# A private X desktop (Xvfb, a session bus, the accessibility bus) for the
# tests labelled `linux` that show panels, type, paste and read focus; without
# one they skip (never falling back on the caller's own display).
if desktop=$(tools/x-session.sh start "$xdesk"); then
  while read -r line; do export "$line"; done <<<"$desktop"
  export ZELTO_TEST_X_SESSION=1
else
  echo "x session: could not start; the tests that need an X desktop are skipped" >&2
  unset DISPLAY
fi

# A private bus in place of the system bus for the tests labelled `linux`
# (stand-in logind, GeoClue2 and BlueZ); without one those tests skip.
if bus=$(tools/system-bus.sh start "$systembus"); then
  export "$bus" ZELTO_TEST_SYSTEM_BUS=1
else
  echo "system bus: could not start; the tests of the system services are skipped" >&2
fi

(cd build-asan && ctest --output-on-failure --parallel "$(nproc)") | tee build-asan/ctest.log || status=1

# The preview pictures, drawn once by the optimised build and checked.
previews=$(mktemp -d)
if ! ZELTO_BUILD=build tools/render-previews "$previews/previews" >"$previews/list" ||
   ! tools/check_previews.py "$previews/previews" <"$previews/list"; then
  echo "previews: failed" >&2
  status=1
fi
rm -rf "$previews"

# ThreadSanitizer: only the test programs labelled `threads`, `draws` or
# `linux` (and the helper the black-box tests start) are built in this tree:
# the target tsan-tests. The linux tests use the private servers above.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_TSAN=ON -DZELTO_BENCH=OFF >/dev/null
cmake --build build-tsan --parallel "$(nproc)" --target tsan-tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp"
(cd build-tsan && ctest -L 'threads|draws|linux' --output-on-failure --parallel "$(nproc)") | tee build-tsan/ctest.log || status=1

if [ -f fuzz/CMakeLists.txt ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELTO_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build build-fuzz --parallel "$(nproc)" --target fuzz-targets
  tools/fuzz.sh build-fuzz "${ZELTO_FUZZ_SECONDS:-30}" || status=1
fi

# The test count, once more as the last line.
count() { # ctest log -> "passed failed"
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -1)
  if [ -z "$summary" ]; then echo "0 1"; return; fi # no summary: the run itself failed
  local total failed
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  failed=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
  echo "$((total - failed)) $failed"
}
read -r asan_passed asan_failed < <(count build-asan/ctest.log)
read -r tsan_passed tsan_failed < <(count build-tsan/ctest.log)
failed=$((asan_failed + tsan_failed))
[ "$failed" -eq 0 ] || status=1
echo "tests: $((asan_passed + tsan_passed)) passed, $failed failed"
exit "$status"
