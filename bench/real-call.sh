#!/usr/bin/env bash
# A call of SECONDS (default 600) on a private sound server, recorded in real
# time by the helper on the real platform and, at the same time, by
# `parecord` piped into `ffmpeg` making the same two track files (the
# microphone, and the meeting application's playback stream alone). Prints
# the CPU (share of one core) and context switches of both over the same
# span, from when `parecord` finds the call's stream to the call's end, their
# peak memory, and the
# helper's hand-off after the call (the meeting's mix) on its own. The server
# (tools/with-sound-server.sh) is stopped however the script ends. Not run by
# CI: it takes real time. With LIVE=1 the helper also sends live PCM, and
# how long after each frame's end its line arrived is printed per source
# (bench/live_latency.py).
#   [LIVE=1] bench/real-call.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${ZELTO_PRIVATE_SOUND_SERVER:-}" = 1 ] || exec tools/with-sound-server.sh bench/real-call.sh "$@"
build=${1:-build}
seconds=${2:-600}
helper=$build/zelto-helper
app=$build/fake_meeting_app
if [ ! -x "$helper" ] || [ ! -x "$app" ]; then
  echo "real-call: build $build first (tools/build.sh $build -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF)" >&2
  exit 1
fi
if ! command -v ffmpeg >/dev/null || [ ! -x /usr/bin/time ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ffmpeg time
fi

work=$(mktemp -d /tmp/zelto-real-call-XXXXXX)
started=()
finish() {
  for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# The demo's spoken call, repeated to length: them.wav (the far side) and me.wav.
python3 - "$work" "$seconds" <<'PY'
import sys, wave
sys.path.insert(0, "tools")
from demo_real import speech
work, seconds = sys.argv[1], float(sys.argv[2])
for path in speech(work)[:2]:
    with wave.open(path) as w:
        params, frames = w.getparams(), w.readframes(w.getnframes())
    want = int(seconds * params.framerate) * 2
    with wave.open(path, "wb") as w:
        w.setparams(params)
        w.writeframes((frames * (want // len(frames) + 1))[:want])
PY

mkfifo "$work/in"
live=${LIVE:-0}
if [ "$live" = 1 ]; then
  mkfifo "$work/stdout"
  : >"$work/out"
  bench/live_latency.py "$work/out" "$work/latency" <"$work/stdout" &
  started+=($!)
  ZELTO_MEETING_DATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/xdg" \
    "$helper" <"$work/in" >"$work/stdout" 2>"$work/err" &
else
  ZELTO_MEETING_DATA="$work/data" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/xdg" \
    "$helper" <"$work/in" >"$work/out" 2>"$work/err" &
fi
pid=$!
started+=("$pid")
exec 3>"$work/in"
printf '%s\n' '{"type":"appSettings","apps":{"us.zoom.xos":"always"}}' \
  '{"type":"devices","microphone":"mic","meetingAudio":"app"}' '{"type":"meetings","enabled":true}' >&3
[ "$live" = 1 ] && printf '%s\n' '{"type":"live","enabled":true}' >&3
for _ in $(seq 100); do grep -q '"type":"ready"' "$work/out" && break; sleep 0.1; done

mkdir "$work/bin"
cp "$app" "$work/bin/zoom"
paplay --device=micsink "$work/me.wav" &
started+=($!)
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Context switches of all the helper's threads (one born meanwhile counts whole).
switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += $2} END {print n + 0}'; }
t0=$(date +%s.%N)
"$work/bin/zoom" "$work/them.wav" --sink speaker &
zoom=$!
started+=("$zoom")

# Theirs, from as soon as the call's stream is there: one parecord into one ffmpeg per track, each under /usr/bin/time.
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)
AAC=(-c:a aac -b:a 48k -ac 1 -ar 48000 -movflags empty_moov+default_base_moof+delay_moov -frag_duration 2000000)
timed() { /usr/bin/time -f "%U %S %M %w %c" -o "$work/time-$1" "${@:2}"; }
record() { # name parecord-options...
  timed "$1-parecord" parecord "${@:2}" --raw --format=float32le --rate=48000 --channels=1 2>>"$work/parecord.log" |
    timed "$1-ffmpeg" "${FF[@]}" -f f32le -ar 48000 -ac 1 -i - "${AAC[@]}" "$work/$1.mp4"
}
stream=""
for _ in $(seq 100); do
  stream=$(pactl -f json list sink-inputs | python3 -c '
import json, sys
for s in json.load(sys.stdin):
    if s["properties"].get("application.process.id") == sys.argv[1]: print(s["index"])' "$zoom")
  [ -n "$stream" ] && break
  sleep 0.1
done
[ -n "$stream" ] || { echo "real-call: the call's stream did not appear" >&2; exit 1; }
# Both sides are measured from here on: the helper's detection before it is not theirs to match.
r0=$(date +%s.%N)
c0=$(cpu)
w0=$(switches)
record microphone --device=mic &
recorders=($!)
record system --monitor-stream="$stream" &
recorders+=($!)
started+=("${recorders[@]}")

for _ in $(seq 150); do grep -q '"active":{' "$work/out" && break; sleep 0.1; done
grep -q '"active":{' "$work/out" || { echo "real-call: the helper did not detect the call" >&2; exit 1; }
wait "$zoom"
t1=$(date +%s.%N)
c1=$(cpu)
w1=$(switches)
# The microphone's recorder runs until stopped; the monitor's ends with its stream.
pkill -INT -x parecord -P "$(pgrep -d, -f "time -f %U %S %M %w %c -o $work/time-microphone-parecord")" || true
wait "${recorders[@]}" || true
for _ in $(seq 1200); do grep -q '"type":"meeting"' "$work/out" && break; sleep 0.1; done
grep -q '"type":"meeting"' "$work/out" || { echo "real-call: no meeting was handed over" >&2; exit 1; }
c2=$(cpu)
peak=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
printf '%s\n' '{"type":"shutdown"}' >&3
exec 3>&-
wait "$pid" || true
started=()

dir=$(dirname "$(python3 -c 'import json,sys
for l in open(sys.argv[1]):
    e = json.loads(l)
    if e.get("type") == "meeting": print(e["audio"]["file"])' "$work/out")")
length() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }
theirs=$(cat "$work"/time-* | awk '{cpu += $1 + $2; kb += $3; sw += $4 + $5} END {print cpu, kb, sw}')
sub() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
awk -v call="$(sub "$t0" "$t1")" -v span="$(sub "$r0" "$t1")" -v rec="$(((c1 - c0)))" -v hand="$(((c2 - c1)))" -v hz="$ticks" \
  -v kb="$peak" -v theirs="$theirs" -v sw="$((w1 - w0))" -v ours_len="$(length "$dir/microphone.mp4") $(length "$dir/system.mp4")" \
  -v their_len="$(length "$work/microphone.mp4") $(length "$work/system.mp4")" 'BEGIN {
  split(theirs, t, " "); split(ours_len, o, " "); split(their_len, f, " ")
  printf "a call of %.0f s from the real server; both measured over its last %.1f s, from when parecord started\n", call, span
  printf "  helper: cpu %.2f s = %.3f%% of one core, %.0f context switches/s, peak resident %.1f MB; hand-off after the call %.2f s (tracks %.0f s, %.0f s)\n", rec / hz, 100 * rec / hz / span, sw / span, kb / 1024, hand / hz, o[1], o[2]
  printf "  parecord | ffmpeg (2 + 2 processes): cpu %.2f s = %.3f%% of one core, %.0f context switches/s, peak resident %.1f MB summed (tracks %.0f s, %.0f s)\n", t[1], 100 * t[1] / span, t[3] / span, t[2] / 1024, f[1], f[2]
  printf "  ratio (share of a core, helper / theirs): %.2fx\n", (rec / hz) / t[1] }'
if [ "$live" = 1 ]; then
  for source in mic system; do
    awk -v s="$source" '$1 == s {print $2}' "$work/latency" | sort -n | awk -v s="$source" '{ v[NR] = $1 } END {
      if (NR == 0) { printf "  live %s: no frames\n", s; exit }
      p50 = int(NR * 0.5) + 1; if (p50 > NR) p50 = NR
      p99 = int(NR * 0.99) + 1; if (p99 > NR) p99 = NR
      printf "  live %s: %d frames, frame end to line p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", s, NR, v[p50], v[p99], v[NR] }'
  done
fi
