#!/usr/bin/env bash
# python3's json.loads per line on the sample lines of stdin-commands, the
# figure to set beside it (docs/performance.md).
#
#   bench/stdin_python.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for kind in liveLines words; do
  "$build/bench/stdin-commands" --line "$kind" | python3 -c '
import json, sys, time, timeit
line = sys.stdin.readline()
n = 5000
best = min(timeit.repeat(lambda: json.loads(line), number=n, repeat=7, timer=time.process_time))
print(f"{sys.argv[1]}: {best / n * 1e6:.2f} us per line CPU (python3 json.loads, best of 7)")' "$kind"
done
