#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for the given number of seconds
# and fails when any of them finds a crash: tools/fuzz.sh <build-dir> [seconds]
# Seeds come from fuzz/corpus/<target>/ (left untouched), a dictionary from
# fuzz/<target>.dict; new inputs and reproducers go under <build-dir>/fuzz/work/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/fuzz.sh <build-dir> [seconds]}
seconds=${2:-60}

shopt -s nullglob
targets=("$build"/fuzz/bin/*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz/bin" >&2
  exit 1
fi

failed=()
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work="$build/fuzz/work/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
        -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [ -f "fuzz/$name.dict" ] && args+=(-dict="fuzz/$name.dict")
  corpora=("$work/corpus")
  [ -d "fuzz/corpus/$name" ] && corpora+=("fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" "${args[@]}" "${corpora[@]}" 2>"$work/log"; then
    tail -n 60 "$work/log" >&2
    echo "fuzz target $name failed; reproducer in $work/artifacts/" >&2
    failed+=("$name")
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$work/log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
