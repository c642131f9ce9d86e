#!/usr/bin/env bash
# The helper's start on the simulated platform, from exec to its `ready`
# line: wall time (RUNS runs of each helper, taken in turn so that load from
# elsewhere hits them alike), the shared libraries mapped and resident memory
# at `ready`, and, when valgrind is installed, the instructions to `ready`
# (callgrind, dumped when HelperHost::start returns), which do not move with
# the machine's load. Prints a Markdown table, one row a helper.
#   bench/start.sh [HELPER...]      # default build/zelto-helper; RUNS=20
set -euo pipefail
helpers=("$@")
[ ${#helpers[@]} -gt 0 ] || helpers=(build/zelto-helper)
runs=${RUNS:-20}
work=$(mktemp -d /tmp/zelto-start-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One start: "milliseconds libraries resident-kB" of the helper at `ready`.
once() {
  local helper=$1 dir
  dir=$(mktemp -d "$work/run-XXXXXX")
  mkfifo "$dir/in" "$dir/out"
  local t0=$EPOCHREALTIME
  ZELTO_PLATFORM=sim ZELTO_SIM_CLOCK=virtual ZELTO_MEETING_DATA="$dir/data" XDG_CONFIG_HOME="$dir/config" \
    "$helper" <"$dir/in" >"$dir/out" 2>"$dir/err" &
  local pid=$! in out line ready=0
  exec {in}>"$dir/in" {out}<"$dir/out"
  while IFS= read -r line <&"$out"; do
    if [[ $line == *'"type":"ready"'* ]]; then ready=1; break; fi
  done
  local t1=$EPOCHREALTIME
  if ((ready == 0)); then
    echo "start: $helper wrote no ready line: $(head -c 300 "$dir/err")" >&2
    exit 1
  fi
  local libraries rss
  libraries=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  exec {in}>&- # end of input: the helper shuts down
  cat <&"$out" >/dev/null
  exec {out}<&-
  wait "$pid" || { echo "start: $helper did not shut down cleanly" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" -v n="$libraries" -v r="$rss" 'BEGIN { printf "%.3f %d %d\n", (b - a) * 1000, n, r }'
  rm -rf "$dir"
}

# Instructions from the first to HelperHost::start's return, which writes
# `ready`. Standard input stays open until then: an end of input read first
# would stop the helper before it starts.
instructions() {
  local dir in out line
  dir=$(mktemp -d "$work/count-XXXXXX")
  mkfifo "$dir/in" "$dir/out"
  ZELTO_PLATFORM=sim ZELTO_SIM_CLOCK=virtual ZELTO_MEETING_DATA="$dir/data" XDG_CONFIG_HOME="$dir/config" \
    valgrind --tool=callgrind --dump-after='zelto::HelperHost::start*' --callgrind-out-file="$dir/cg" \
    "$1" <"$dir/in" >"$dir/out" 2>"$dir/log" &
  local pid=$!
  exec {in}>"$dir/in" {out}<"$dir/out"
  while IFS= read -r line <&"$out"; do [[ $line == *'"type":"ready"'* ]] && break; done
  exec {in}>&-
  cat <&"$out" >/dev/null
  exec {out}<&-
  wait "$pid" || { tail -n 3 "$dir/log" >&2; echo "?"; return; }
  awk '/^summary:/ { print $2; found = 1 } END { if (!found) print "?" }' "$dir/cg.1" 2>/dev/null || echo "?"
}

for ((i = 0; i < runs; i++)); do
  for h in "${!helpers[@]}"; do
    once "${helpers[$h]}" >>"$work/times-$h"
  done
done

echo "| helper | to ready, median | fastest | slowest | libraries at ready | resident at ready | instructions to ready |"
echo "|---|---|---|---|---|---|---|"
for h in "${!helpers[@]}"; do
  count="-"
  command -v valgrind >/dev/null 2>&1 && count=$(instructions "${helpers[$h]}")
  sort -n "$work/times-$h" | awk -v name="${helpers[$h]}" -v count="$count" '
    { t[NR] = $1; lib = $2; rss += $3 }
    END {
      median = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "| %s | %.1f ms | %.1f ms | %.1f ms | %d | %.1f MB | %s |\n", name, median, t[1], t[NR], lib, rss / NR / 1024, count }'
done
