#!/usr/bin/env bash
# The helper idling with meetings on and no call, on the real clock: CPU time
# and resident memory over SECONDS (default 600). Prints one line of figures;
# prints no figure when the helper did not stay up.
#   bench/idle.sh [HELPER] [SECONDS]
set -euo pipefail
helper=${1:-build/zelto-helper}
seconds=${2:-600}
work=$(mktemp -d /tmp/zelto-idle-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
ZELTO_SIM_CLOCK=real ZELTO_MEETING_DATA="$work/data" XDG_CONFIG_HOME="$work/config" \
  "$helper" <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!
exec 3>"$work/in"
printf '%s\n' '{"type":"appSettings","apps":{}}' '{"type":"meetings","enabled":true}' >&3
sleep 2 # start-up and the settings are not part of the idle figure
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
start=$(cpu)
peak=0
for ((i = 0; i < seconds; i++)); do
  sleep 1
  if ! kill -0 "$pid" 2>/dev/null; then echo "idle: the helper exited early" >&2; exit 1; fi
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  ((rss > peak)) && peak=$rss
done
used=$(($(cpu) - start))
# Resident pages are mostly shared libraries' code; the proportional share and
# the private (anonymous) memory say what the helper itself costs.
pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
anon=$(awk '/^Anonymous:/ {print $2}' "/proc/$pid/smaps_rollup")
printf '%s\n' '{"type":"shutdown"}' >&3
exec 3>&-
wait "$pid" || { echo "idle: the helper did not shut down cleanly" >&2; exit 1; }
awk -v t="$used" -v hz="$ticks" -v s="$seconds" -v kb="$peak" -v pss="$pss" -v anon="$anon" 'BEGIN {
  printf "idle %d s: cpu %.3f s = %.4f%% of one core, peak resident %.1f MB (at the end: proportional %.1f MB, anonymous %.1f MB)\n", s, t / hz, 100 * t / hz / s, kb / 1024, pss / 1024, anon / 1024 }'
