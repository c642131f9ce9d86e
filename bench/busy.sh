#!/usr/bin/env bash
# The helper (meetings on, no call) on a busy desktop: CLIENTS other sound
# clients come and go on a private sound server (tools/with-sound-server.sh),
# each playing a short sound and pausing, while `pactl subscribe` watches the
# same server. Both are measured over the same ROUNDS windows of SECONDS:
# CPU time (the scheduler's run time of all their threads) and wakeups
# (context switches). Prints the helper's build, one line per round and the
# ratios helper / `pactl subscribe` (min/median/max), the server's events
# per second, the load and the date.
#   bench/busy.sh [HELPER] [ROUNDS] [SECONDS] [CLIENTS]   (defaults: build/zelto-helper 5 30 20)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${ZELTO_PRIVATE_SOUND_SERVER:-}" = 1 ] || exec tools/with-sound-server.sh bench/busy.sh "$@"
helper=${1:-build/zelto-helper}
rounds=${2:-5}
seconds=${3:-30}
clients=${4:-20}
work=$(mktemp -d /tmp/zelto-busy-XXXXXX)
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# A client: plays 0.3 s of silence, pauses 2.5 s to 3.5 s, again.
head -c 28800 /dev/zero >"$work/sound.raw"
client() {
  while :; do
    paplay --raw --rate=48000 --channels=1 --format=s16le "$work/sound.raw" || true
    sleep "$(awk -v s="$RANDOM" 'BEGIN { printf "%.2f", 2.5 + (s % 100) / 100 }')"
  done
}

mkfifo "$work/in"
ZELTO_MEETING_DATA="$work/data" XDG_CONFIG_HOME="$work/config" "$helper" <"$work/in" >"$work/out" 2>"$work/err" &
helper_pid=$!
pids+=("$helper_pid")
exec 3>"$work/in"
printf '%s\n' '{"type":"appSettings","apps":{}}' '{"type":"meetings","enabled":true}' >&3
pactl subscribe >"$work/events" 2>/dev/null &
watcher_pid=$!
pids+=("$watcher_pid")
for _ in $(seq "$clients"); do
  client >/dev/null 2>&1 &
  pids+=($!)
done
sleep 5 # start-up, and the clients falling out of step

# "CPU_NS SWITCHES" of a process: every thread's (one born meanwhile counts whole).
usage() {
  local ns=0 sw=0 t a b
  for t in /proc/"$1"/task/*; do
    read -r a _ <"$t/schedstat" 2>/dev/null || continue
    b=$(awk '/ctxt_switches/ {n += $2} END {print n + 0}' "$t/status" 2>/dev/null) || continue
    ns=$((ns + a)); sw=$((sw + b))
  done
  echo "$ns $sw"
}
# The helper's build tree: its build type, sanitizers and source commit. An
# unoptimised or sanitized helper costs several times the CPU of the Release
# one, and a tree with changes not committed is not the commit it names.
build_of() {
  local cache source
  cache=$(dirname "$1")/CMakeCache.txt
  [ -f "$cache" ] || { echo "no build tree beside it"; return; }
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  awk -F= '/^CMAKE_BUILD_TYPE:/ { t = $2 } /^ZELTO_(SANITIZE|TSAN):BOOL=ON$/ { sub(/:.*/, "", $1); s = s ", " $1 }
    END { printf "%s%s", t == "" ? "no build type" : t, s }' "$cache"
  echo ", $(git -C "$source" describe --always --dirty 2>/dev/null || echo "no commit") of $source"
}
echo "busy: $clients clients cycling, $rounds rounds of $seconds s, load $(cut -d' ' -f1-3 /proc/loadavg) at $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
echo "busy: the helper $helper: $(build_of "$helper")"
: >"$work/ratios"
for round in $(seq "$rounds"); do
  read -r h0 hw0 <<<"$(usage "$helper_pid")"
  read -r p0 pw0 <<<"$(usage "$watcher_pid")"
  e0=$(wc -l <"$work/events")
  sleep "$seconds"
  read -r h1 hw1 <<<"$(usage "$helper_pid")"
  read -r p1 pw1 <<<"$(usage "$watcher_pid")"
  e1=$(wc -l <"$work/events")
  kill -0 "$helper_pid" 2>/dev/null || { echo "busy: the helper exited early" >&2; exit 1; }
  kill -0 "$watcher_pid" 2>/dev/null || { echo "busy: pactl subscribe exited early" >&2; exit 1; }
  awk -v s="$seconds" -v r="$round" -v hc=$((h1 - h0)) -v hw=$((hw1 - hw0)) -v pc=$((p1 - p0)) -v pw=$((pw1 - pw0)) \
    -v e=$((e1 - e0)) 'BEGIN {
    printf "round %d: %.1f events/s; helper %.4f%% of a core, %.1f wakeups/s; pactl subscribe %.4f%% of a core, %.1f wakeups/s; ratio CPU %.2fx, wakeups %.2fx\n",
      r, e / s, 100 * hc / 1e9 / s, hw / s, 100 * pc / 1e9 / s, pw / s, hc / pc, hw / pw
    print hc / pc, hw / pw, e / s >> "'"$work/ratios"'" }'
done
echo "busy: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
summary() { # column label
  sort -n -k"$1" "$work/ratios" | awk -v c="$1" -v l="$2" '{ v[NR] = $c } END {
    printf "%s: min %.2fx, median %.2fx, max %.2fx\n", l, v[1], v[int((NR + 1) / 2)], v[NR] }'
}
summary 1 "CPU, helper / pactl subscribe"
summary 2 "wakeups, helper / pactl subscribe"
printf '%s\n' '{"type":"shutdown"}' >&3
exec 3>&-
wait "$helper_pid" || { echo "busy: the helper did not shut down cleanly" >&2; exit 1; }
