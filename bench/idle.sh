#!/usr/bin/env bash
# The helper idling with meetings on and no call, on the real clock: CPU time,
# resident memory and wakeups (context switches of all its threads) over
# SECONDS (default 600). With --real, on the real platform against a private
# sound server (tools/with-sound-server.sh), else on the simulated one.
# Prints one line of figures; prints no figure when the helper did not stay up.
#   bench/idle.sh [--real] [HELPER] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
real=false
if [ "${1:-}" = --real ]; then
  real=true
  [ "${ZELTO_PRIVATE_SOUND_SERVER:-}" = 1 ] || exec tools/with-sound-server.sh bench/idle.sh "$@"
  shift
fi
helper=${1:-build/zelto-helper}
seconds=${2:-600}
work=$(mktemp -d /tmp/zelto-idle-XXXXXX)
pid=""
finish() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP
mkfifo "$work/in"
env=(ZELTO_MEETING_DATA="$work/data" XDG_CONFIG_HOME="$work/config")
if $real; then
  platform="the real platform"
else
  env+=(ZELTO_SIM_CLOCK=real)
  platform="the simulated platform"
fi
env "${env[@]}" "$helper" <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"
printf '%s\n' '{"type":"appSettings","apps":{}}' '{"type":"meetings","enabled":true}' >&3
sleep 2 # start-up and the settings are not part of the idle figure
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Context switches per thread: "TID NAME COUNT" lines.
threads() {
  for t in /proc/"$pid"/task/*; do
    awk -v tid="${t##*/}" '/^Name:/ {name = $2} /ctxt_switches/ {n += $2} END {print tid, name, n}' "$t/status" 2>/dev/null || true
  done
}
start=$(cpu)
threads >"$work/threads-before"
peak=0
for ((i = 0; i < seconds; i++)); do
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then echo "idle: the helper exited early" >&2; exit 1; fi
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  ((rss > peak)) && peak=$rss
done
used=$(($(cpu) - start))
threads >"$work/threads-after"
# Who woke: the threads that switched, by name (a thread born meanwhile counts whole).
byname=$(awk 'NR == FNR {before[$1] = $3; next} {d = $3 - before[$1]; if (d > 0) n[$2] += d}
  END {for (k in n) printf "%s %d, ", k, n[k]}' "$work/threads-before" "$work/threads-after")
woke=$(awk 'NR == FNR {before[$1] = $3; next} {n += $3 - before[$1]} END {print n + 0}' \
  "$work/threads-before" "$work/threads-after")
# Resident pages are mostly shared libraries' code; the proportional share and
# the private (anonymous) memory say what the helper itself costs.
pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
anon=$(awk '/^Anonymous:/ {print $2}' "/proc/$pid/smaps_rollup")
printf '%s\n' '{"type":"shutdown"}' >&3
exec 3>&-
wait "$pid" || { echo "idle: the helper did not shut down cleanly" >&2; exit 1; }
pid=""
awk -v t="$used" -v hz="$ticks" -v s="$seconds" -v kb="$peak" -v pss="$pss" -v anon="$anon" -v w="$woke" \
  -v p="$platform" 'BEGIN {
  printf "idle %d s on %s: cpu %.3f s = %.4f%% of one core, %.2f wakeups/s, peak resident %.1f MB (at the end: proportional %.1f MB, anonymous %.1f MB)\n", s, p, t / hz, 100 * t / hz / s, w / s, kb / 1024, pss / 1024, anon / 1024 }'
echo "  wakeups by thread: ${byname%, }"
