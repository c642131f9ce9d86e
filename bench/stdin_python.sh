#!/usr/bin/env bash
# python3's json.loads per line on the sample line of each command kind of
# stdin-commands, the figure to set beside it (bench/run.sh, docs/performance.md).
# Prints "KIND MICROSECONDS" per kind: CPU time per line, best of 7.
#
#   bench/stdin_python.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for kind in $("$build/bench/stdin-commands" --kinds); do
  "$build/bench/stdin-commands" --line "$kind" | python3 -c '
import json, sys, time, timeit
line = sys.stdin.readline()
n = 2000
best = min(timeit.repeat(lambda: json.loads(line), number=n, repeat=7, timer=time.process_time))
print(sys.argv[1], f"{best / n * 1e6:.3f}")' "$kind"
done
