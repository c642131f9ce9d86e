#!/usr/bin/env bash
# Ends the process whose id DIR/pid holds (TERM, then KILL after 5 s) and
# removes the file; nothing when there is none.
#   tools/stop-pidfile.sh DIR
set -euo pipefail
dir=${1:?folder}
[ -f "$dir/pid" ] || exit 0
pid=$(cat "$dir/pid")
kill "$pid" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -9 "$pid" 2>/dev/null || true
rm -f "$dir/pid"
