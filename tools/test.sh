#!/usr/bin/env bash
# Sets up, builds and runs every test: every test under
# AddressSanitizer+UBSan (build-asan/, which also builds the benchmark
# programs), the preview pictures drawn and checked, the tests that start
# threads or draw under ThreadSanitizer (build-tsan/), and the fuzz targets
# (built and run beside the last of those).
# The last line counts the tests of both sanitized trees; the script fails
# when any test or fuzz target does. Compiles go through ccache (its own
# folder, outside the checkout), so a second run, also from a fresh clone,
# compiles little. The three trees compile their files in batches
# (ZELTO_UNITY, cmake/Unity.cmake); the optimised build (build/) is
# tools/demo.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage() { echo "[test.sh] $1 at $(((SECONDS - started) / 60))m$(((SECONDS - started) % 60))s"; }
[ -n "${ZELTO_TEST_OWN_SESSION:-}" ] || tools/setup.sh

# The tests and builds below that run at the idle priority yield the
# processor to every other process of their scheduling group. Where the
# kernel groups processes by session (autogroup), the rest runs in a session
# of its own: they yield to the calls, not to whatever else keeps the
# caller's session busy. A signal to this script goes on to that session.
if [ -z "${ZELTO_TEST_OWN_SESSION:-}" ] && command -v setsid >/dev/null; then
  export ZELTO_TEST_OWN_SESSION=1
  setsid env --default-signal=INT,QUIT bash tools/test.sh "$@" </dev/null &
  run=$!
  for signal in INT TERM HUP; do
    trap "kill -$signal -- -$run 2>/dev/null || kill -$signal $run 2>/dev/null || true" "$signal"
  done
  # A signal ends a wait before the run has ended; once it has, the last
  # wait gives its status.
  while kill -0 "$run" 2>/dev/null; do wait "$run" || true; done
  code=0
  wait "$run" || code=$?
  exit "$code"
fi
# The three build trees take about 5 GB; a full disk fails the build far
# from its cause, so say how much there is first.
df -h . | tail -1 | awk '{print "disk: " $4 " free of " $2}'
stage "building build-asan"
tools/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DZELTO_SANITIZE=ON -DZELTO_BENCH=ON -DZELTO_UNITY=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0

# A private sound server for the tests labelled `linux` (the real platform's
# audio) that share one; without one they skip, and so do those that start
# servers of their own (ZELTO_TEST_SOUND_SERVER allows them).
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

# Twice as many tests run at once as there are processors (ZELTO_TEST_JOBS
# sets another number). The tests labelled `linux` play real calls at the
# clock's pace and mostly wait; the others compute as fast as they can. Under
# AddressSanitizer they run side by side: the calls alone took half of the
# time with the processors idle. The others run at the idle priority
# (SCHED_IDLE, or the lowest nice level where that is refused), so that any
# other process that wakes takes the processor from them at once, as on a
# desktop at rest. The tests labelled `desktop` drive real applications on
# the X desktop, whose answers have short time limits (Chromium's
# accessibility): they run once the others are done. The logs of the calls
# and of the desktop follow the others'. Under ThreadSanitizer a call takes
# several times the processor: with half of two processors' time for
# everything, calls beside the others lost audio, alone they did not, so
# there the calls come after the others. They mostly wait still (two calls
# at once took a quarter of two processors), so the fuzz targets are built
# and run beside them, at the idle priority, as build-tsan is built beside
# the tests of build-asan.
jobs=${ZELTO_TEST_JOBS:-$(($(nproc) * 2))}
idle() { if chrt --idle 0 true 2>/dev/null; then chrt --idle 0 "$@"; else nice -n 19 "$@"; fi; }
run_tests() { # tree
  local tree=$1 calls
  (cd "$tree" && ctest -L linux -LE desktop --output-on-failure --parallel "$jobs") >"$tree/ctest-linux.log" 2>&1 &
  calls=$!
  (cd "$tree" && idle ctest -LE linux --output-on-failure --parallel "$jobs") |
    tee "$tree/ctest.log" || status=1
  (cd "$tree" && ctest -L desktop --output-on-failure --parallel "$jobs") >"$tree/ctest-desktop.log" 2>&1 || status=1
  wait "$calls" || status=1
  echo "[test.sh] the tests labelled linux in $tree:"
  cat "$tree/ctest-linux.log" "$tree/ctest-desktop.log"
}
# Runs a command in the background at the idle priority, its output to a
# file: compiles and fuzzing beside tests that mostly wait.
beside() { # log command...
  local log=$1
  shift
  (chrt --idle -p 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null || true; "$@") >"$log" 2>&1 &
}

# ThreadSanitizer: only the test programs labelled `threads`, `draws` or
# `linux` (and the helper the black-box tests start) are built in this tree:
# the target tsan-tests, beside the tests of build-asan. The linux tests use
# the private servers above.
build_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_TSAN=ON -DZELTO_BENCH=OFF \
    -DZELTO_UNITY=ON >/dev/null
  cmake --build build-tsan --parallel "$(nproc)" --target tsan-tests
}
tsanlog=$(mktemp)
stage "testing build-asan, building build-tsan beside"
beside "$tsanlog" build_tsan
building=$!
run_tests build-asan

# The preview pictures, drawn once (under the sanitizers) and checked.
stage "drawing the previews"
previews=$(mktemp -d)
if ! ZELTO_BUILD=build-asan tools/render-previews "$previews/previews" >"$previews/list" ||
   ! tools/check_previews.py "$previews/previews" <"$previews/list"; then
  echo "previews: failed" >&2
  status=1
fi
rm -rf "$previews"

if ! wait "$building"; then
  cat "$tsanlog"
  echo "build-tsan: failed" >&2
  exit 1
fi
rm -f "$tsanlog"
stage "build-tsan built"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp"
stage "testing build-tsan"
(cd build-tsan && ctest -L 'threads|draws' -LE linux --output-on-failure --parallel "$jobs") |
  tee build-tsan/ctest.log || status=1

fuzz() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELTO_FUZZ=ON -DZELTO_UNITY=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  # The build's lines only when it fails: the report follows the calls'.
  if ! cmake --build build-fuzz --parallel "$(nproc)" --target fuzz-targets >build-fuzz/build.log 2>&1; then
    cat build-fuzz/build.log
    return 1
  fi
  stage "fuzzing"
  tools/fuzz.sh build-fuzz "${ZELTO_FUZZ_SECONDS:-30}"
}
fuzzing= fuzzlog=$(mktemp)
if [ -f fuzz/CMakeLists.txt ]; then
  stage "building build-fuzz beside the tests labelled linux in build-tsan"
  beside "$fuzzlog" fuzz
  fuzzing=$!
fi
(cd build-tsan && ctest -L linux --output-on-failure --parallel "$jobs") | tee build-tsan/ctest-linux.log || status=1
if [ -n "$fuzzing" ]; then
  wait "$fuzzing" || { echo "fuzzing: failed" >&2; status=1; }
  echo "[test.sh] the fuzz targets:"
  cat "$fuzzlog"
fi
rm -f "$fuzzlog"

stage "done"
# The test count, once more as the last line.
logs() { # a tree's runs
  if [ "$1" = build-asan ]; then echo "$1/ctest.log" "$1/ctest-linux.log" "$1/ctest-desktop.log"; else echo "$1/ctest.log" "$1/ctest-linux.log"; fi
}
count() { # ctest logs -> "passed failed"
  local passed=0 failed=0 log summary total f
  for log; do
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
    if [ -z "$summary" ]; then failed=$((failed + 1)); continue; fi # no summary: the run itself failed
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
    f=$(sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/' <<<"$summary")
    passed=$((passed + total - f)) failed=$((failed + f))
  done
  echo "$passed $failed"
}
# shellcheck disable=SC2046
read -r asan_passed asan_failed < <(count $(logs build-asan))
# shellcheck disable=SC2046
read -r tsan_passed tsan_failed < <(count $(logs build-tsan))
failed=$((asan_failed + tsan_failed))
[ "$failed" -eq 0 ] || status=1
# Which ones and why, beside the count, where a log's tail is all one sees:
# each failed check with the lines after it, down to its traces (what the
# test printed of the state it saw), which tell one failure on a busy
# machine from another.
for tree in build-asan build-tsan; do
  # shellcheck disable=SC2046
  awk '/(: Failure$|ERROR: (Address|Thread|LeakSanitizer)|runtime error:)/ { n = 16; print "--" }
       n > 0 && /^\[ / { n = 0 }
       n > 0 { print substr($0, 1, 600); n-- }' $(logs "$tree") | head -160 | sed "s/^/why in $tree: /" || true
  # What the helpers of the failed tests said of the audio they lost.
  # shellcheck disable=SC2046
  grep -hE 'zelto-helper: .*( lost | without audio |rebuilding)' $(logs "$tree") | head -40 |
    sed "s/^/helper in $tree: /" || true
done
for tree in build-asan build-tsan; do
  for log in $(logs "$tree"); do
    sed -n '/tests failed out of/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed "s/^/failed in $tree: /" || true
  done
done
echo "tests: $((asan_passed + tsan_passed)) passed, $failed failed"
exit "$status"
