#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for the given number of seconds
# and fails when any of them finds a crash: tools/fuzz.sh <build-dir> [seconds]
# The targets run side by side, as many at once as there are processors
# (ZELTO_FUZZ_JOBS sets another number); each keeps its whole time.
# Seeds come from fuzz/corpus/<target>/ (left untouched), a dictionary from
# fuzz/<target>.dict; new inputs and reproducers go under <build-dir>/fuzz/work/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/fuzz.sh <build-dir> [seconds]}
seconds=${2:-60}
jobs=${ZELTO_FUZZ_JOBS:-$(nproc)}

shopt -s nullglob
targets=("$build"/fuzz/bin/*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz/bin" >&2
  exit 1
fi

# One target: its report on standard output, its failure as the status.
fuzz_one() {
  local target=$1 name work
  name=$(basename "$target")
  work="$build/fuzz/work/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
              -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  local corpora=("$work/corpus")
  [ -d "fuzz/corpus/$name" ] && corpora+=("fuzz/corpus/$name")
  if ! "$target" "${args[@]}" "${corpora[@]}" 2>"$work/log"; then
    tail -n 60 "$work/log"
    echo "fuzz target $name failed; reproducer in $work/artifacts/"
    return 1
  fi
  echo "fuzzed $name for ${seconds}s: $(grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/log" | tr -s ' \n' ' ')"
}

# Each target's report goes to a file and is printed whole once it is done,
# so that the reports of targets running side by side do not interleave.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
declare -A running=() # pid -> name
failed=()
finish_one() { # waits for one target and prints its report
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local name=${running[$pid]}
  unset "running[$pid]"
  if [ "$status" -ne 0 ]; then
    cat "$reports/$name" >&2
    failed+=("$name")
  else
    cat "$reports/$name"
  fi
}
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  while [ ${#running[@]} -ge "$jobs" ]; do finish_one; done
  name=$(basename "$target")
  fuzz_one "$target" >"$reports/$name" 2>&1 &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
