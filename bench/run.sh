#!/usr/bin/env bash
# Times the track encoder and the meeting mixer against the ffmpeg command
# line doing the same job, with peak memory, and the hand-off of calls of
# speech. See docs/performance.md.
#
#   bench/run.sh [BUILD_DIR] [MINUTES] [RUNS]     (defaults: build 60 3)
#   HANDOFF_MINUTES="15 60 240" (the default) sets the calls' lengths.
#   JOBS="encode mix handoff meeting-end capture count quality stdin busy" (the default) picks the jobs;
#   JOBS=call records $RUNS real calls of CALL_SECONDS (default 600) with live PCM on
#   (bench/real-call.sh), which takes real time and is never among the defaults.
#   MEETING_END_RUNS="3 3 2" sets the runs of each meeting-end length.
#
# ffmpeg (the command line) is only needed here; it is installed when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-60}
runs=${3:-3}
seconds=$((minutes * 60))

need() { command -v "$1" >/dev/null 2>&1; }
if ! need ffmpeg || [ ! -x /usr/bin/time ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends ffmpeg time
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELTO_BENCH=ON >/dev/null
handoff_minutes=${HANDOFF_MINUTES-15 60 240}
jobs=" ${JOBS-encode mix handoff meeting-end capture count quality stdin busy} "
want() { [[ "$jobs" == *" $1 "* ]]; }
targets=(stdin-commands)
[ "$jobs" = " stdin " ] || [ "$jobs" = " busy " ] || [ "$jobs" = " call " ] || targets+=(encode-track mix-meeting capture-meeting speech-wav mix-quality handoff-meeting)
want busy && targets+=(zelto-helper)
want call && targets+=(zelto-helper fake_meeting_app)
cmake --build "$build" --target "${targets[@]}" >/dev/null
encode=$PWD/$build/bench/encode-track
mix=$PWD/$build/bench/mix-meeting
capture=$PWD/$build/bench/capture-meeting
speech=$PWD/$build/bench/speech-wav
quality=$PWD/$build/bench/mix-quality
meeting=$PWD/$build/bench/handoff-meeting

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)
ff() { "${FF[@]}" "$@"; }

# Inputs: a microphone-like take (48 kHz mono, 16-bit) and system audio
# (44.1 kHz stereo, float), pink and brown noise under a tone.
make_wav() { # seconds rate channels codec noise freq out
  ff -f lavfi -i "anoisesrc=c=$5:r=$2:a=0.05:d=$1" -f lavfi -i "sine=f=$6:r=$2:d=$1" \
    -filter_complex "[0][1]amix=inputs=2:normalize=0" -ac "$3" -c:a "$4" "$7"
}

# A run that fails gives no figure: its row says so and the script ends
# with status 1 once every job has run.
failures=0
failed() { # label what
  echo "| $1 | failed: $2 |" ; echo "bench: $1: $2" >&2
  failures=$((failures + 1))
}

# One run: prints "cpu_seconds wall_seconds peak_kb"; fails when the program does.
measure() {
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" >/dev/null || return 1
  awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 }' "$work/time"
}
# Runs ours and theirs in turn, $runs times each (so that load from
# elsewhere hits both alike), and prints the table row with the run of median
# CPU time of each. The two commands are the arrays `ours` and `theirs`.
compare() { # label
  : >"$work/ours" ; : >"$work/theirs"
  for _ in $(seq "$runs"); do
    rm -f "$work/out.mp4" "$work"/meet*/meeting*.mp4 "$work"/call*/meeting*.mp4
    measure "${ours[@]}" >>"$work/ours" || { failed "$1" "${ours[0]##*/} exited with an error"; return 0; }
    rm -f "$work/out.mp4"
    measure "${theirs[@]}" >>"$work/theirs" || { failed "$1" "ffmpeg exited with an error"; return 0; }
  done
  local pick='NR == int((n + 1) / 2)'
  row "$1" "$(sort -n "$work/ours" | awk -v n="$runs" "$pick")" "$(sort -n "$work/theirs" | awk -v n="$runs" "$pick")"
}
row() { # label ours ffmpeg
  read -r oc ow om <<<"$2"
  read -r fc fw fm <<<"$3"
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
  printf "| %s | %s s | %s s | %s MB | %s s | %s s | %s MB | %s | %s |\n" "$1" "$oc" "$ow" "$((om / 1024))" \
    "$fc" "$fw" "$((fm / 1024))" "$(ratio "$oc" "$fc")" "$(ratio "$ow" "$fw")"
}
manifest() { # directory offset
  cat >"$1/manifest.json" <<JSON
{"schemaVersion": 1, "meetingID": "bench", "startedAt": "2025-03-04T09:00:00Z", "status": "complete",
 "events": [], "tracks": [
 {"role": "microphone", "file": "microphone.mp4", "codec": "aac", "container": "mp4-fragmented",
  "sampleRate": 48000, "channels": 1, "startOffsetSeconds": 0, "droppedSeconds": 0, "heardSound": true},
 {"role": "system", "file": "system.mp4", "codec": "aac", "container": "mp4-fragmented",
  "sampleRate": 48000, "channels": 1, "startOffsetSeconds": $2, "droppedSeconds": 0, "heardSound": true}]}
JSON
}
make_call() { # directory seconds: a call of speech, the system track 1.5 s late
  mkdir -p "$1"
  "$speech" mic "$2" - | "$encode" - "$1/microphone.mp4" >/dev/null
  "$speech" system "$2" - | "$encode" - "$1/system.mp4" >/dev/null
  manifest "$1" 1.5
}
mix_ffmpeg() { # directory [prefix...]: the same job as mix-meeting (complexity 6 as ours)
  local dir=$1; shift
  theirs=("$@" "${FF[@]}" -i "$dir/microphone.mp4" -i "$dir/system.mp4"
    -filter_complex "[1:a]adelay=1500:all=1[s];[0:a][s]amix=inputs=2:duration=longest:normalize=0,aresample=16000"
    -ac 1 -c:a libopus -b:a 24k -vbr on -compression_level 6 -strict experimental
    -movflags empty_moov+default_base_moof+delay_moov -frag_duration 10000000 "$work/out.mp4")
}

echo "inputs: $minutes min of audio, median of $runs runs, $(nproc) cores" >&2
if want encode || want mix || want capture || want count; then
  make_wav "$seconds" 48000 1 pcm_s16le pink 220 "$work/mic.wav"
  make_wav "$seconds" 44100 2 pcm_f32le brown 330 "$work/system.wav"
fi

echo "| job | ours CPU | ours wall | ours peak | ffmpeg CPU | ffmpeg wall | ffmpeg peak | CPU ratio | wall ratio |"
echo "|---|---|---|---|---|---|---|---|---|"
encode_ffmpeg() { # in: the same settings as a track file
  theirs=("${FF[@]}" -i "$1" -c:a aac -b:a 48k -ac 1 -ar 48000
    -movflags empty_moov+default_base_moof+delay_moov -frag_duration 2000000 "$work/out.mp4")
}
if want encode; then
  ours=("$encode" "$work/mic.wav" "$work/out.mp4")
  encode_ffmpeg "$work/mic.wav"
  compare "encode $minutes min, 48 kHz mono 16-bit"
  ours=("$encode" "$work/system.wav" "$work/out.mp4")
  encode_ffmpeg "$work/system.wav"
  compare "encode $minutes min, 44.1 kHz stereo float"
fi

# Meetings of a quarter, half and all of the length: peak memory must not
# grow with the length.
for part in 4 2 1; do
  want mix || break
  length=$((seconds / part))
  dir="$work/meet$part"
  mkdir -p "$dir"
  ff -i "$work/mic.wav" -t "$length" -c:a pcm_s16le "$work/part.wav"
  "$encode" "$work/part.wav" "$dir/microphone.mp4" >/dev/null
  ff -i "$work/system.wav" -t "$length" -c:a pcm_f32le "$work/part.wav"
  "$encode" "$work/part.wav" "$dir/system.mp4" >/dev/null
  rm -f "$work/part.wav"
  manifest "$dir" 1.5
  ours=("$mix" "$dir")
  mix_ffmpeg "$dir"
  compare "mix two $((length / 60)) min tracks"
done

# The hand-off of a call: two tracks of speech-like audio taking turns (the
# system track 1.5 s late, as its start offset says), mixed on two cores as
# the hand-off does; the wall time is what the parent waits for after the
# meeting ends. ffmpeg does the same job on the same two cores.
pin=()
if command -v taskset >/dev/null 2>&1 && [ "$(nproc)" -ge 2 ]; then pin=(taskset -c 0,1); fi
for length in $handoff_minutes; do
  want handoff || break
  dir="$work/call$length"
  make_call "$dir" $((length * 60))
  ours=("${pin[@]}" "$mix" "$dir")
  mix_ffmpeg "$dir" "${pin[@]}"
  compare "hand-off of a $length min call, 2 cores"
  rm -rf "$dir"
done

# The end of a meeting: a call of speech recorded into its two tracks, then
# handed over. "live" mixes while recording, as the capture does; "after"
# (the reference) mixes it all at the end, as the hand-off did before. The
# two take turns on the same two pinned cores. Wall time from the meeting's
# last sample to its hand-off (min/median/max), and the CPU of the whole
# meeting: the tracks' encoding, the mix while recording, the hand-off.
if want meeting-end; then
  read -r -a end_runs <<<"${MEETING_END_RUNS-3 3 2}"
  echo
  echo "meeting-end: load $(cut -d' ' -f1-3 /proc/loadavg) at $(date -u '+%Y-%m-%d %H:%M UTC'), ${pin[*]:-no taskset}"
  echo "| meeting | mix | hand-off wall (min/median/max) | hand-off CPU | tracks CPU | mix while recording CPU | whole meeting CPU | load |"
  echo "|---|---|---|---|---|---|---|---|"
  i=0
  for length in $handoff_minutes; do
    n=${end_runs[$i]:-${end_runs[-1]}}; i=$((i + 1))
    : >"$work/end-live"; : >"$work/end-after"
    for _ in $(seq "$n"); do
      for mode in live after; do
        rm -rf "$work/end"
        load=$(cut -d' ' -f1 /proc/loadavg)
        line=$("${pin[@]}" "$meeting" "$mode" "$length" "$work/end") || { failed "meeting end $length min" "$mode"; continue; }
        echo "$line $load" >>"$work/end-$mode"
      done
    done
    rm -rf "$work/end"
    for mode in live after; do
      [ -s "$work/end-$mode" ] || continue
      awk -v label="$length min" -v mode="$mode" '
        { tr[NR] = $1; lv[NR] = $2; hc[NR] = $3; w[NR] = $4; ld[NR] = $6 }
        END {
          n = NR; for (i = 1; i <= n; i++) s[i] = w[i]
          for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (s[j] < s[i]) { t = s[i]; s[i] = s[j]; s[j] = t }
          m = int((n + 1) / 2)
          for (i = 1; i <= n; i++) { T += tr[i]; L += lv[i]; H += hc[i]; if (i == 1 || ld[i] < lo) lo = ld[i]; if (ld[i] > hi) hi = ld[i] }
          printf "| %s | %s | %.2f / %.2f / %.2f s | %.2f s | %.1f s | %.1f s | %.1f s | %s-%s |\n", label, mode,
            s[1], s[m], s[n], H / n, T / n, L / n, (T + L + H) / n, lo, hi
        }' "$work/end-$mode"
    done
  done
fi

# A whole meeting: both sources into their track files with live PCM on,
# against ffmpeg encoding two such tracks and resampling both to 16 kHz PCM.
capture_ffmpeg() { # in: one source's audio, played by both
  theirs=("${FF[@]}" -i "$1" -i "$1"
    -filter_complex "[0:a]asplit[a][b];[1:a]asplit[c][d];[b]aresample=16000[b16];[d]aresample=16000[d16]"
    -map "[a]" -c:a aac -b:a 48k -movflags empty_moov+default_base_moof+delay_moov -frag_duration 2000000 "$work/out.mp4"
    -map "[c]" -c:a aac -b:a 48k -movflags empty_moov+default_base_moof+delay_moov -frag_duration 2000000 "$work/out2.mp4"
    -map "[b16]" -f s16le "$work/mic.pcm" -map "[d16]" -f s16le "$work/sys.pcm")
}
for part in 4 1; do
  want capture || break
  ours=("$capture" "$((seconds / part))")
  ff -i "$work/mic.wav" -t "$((seconds / part))" -c:a pcm_s16le "$work/mic-part.wav"
  capture_ffmpeg "$work/mic-part.wav"
  compare "capture $((seconds / part / 60)) min meeting, live PCM on"
done
rm -f "$work/mic-part.wav" "$work"/*.pcm "$work/out2.mp4"

# CPU time on a shared machine varies from run to run; the number of
# instructions does not. Counted under callgrind on two-minute excerpts.
if want count && command -v valgrind >/dev/null 2>&1; then
  # Prints the instruction count; fails when the program or valgrind itself
  # fails (valgrind can die on an instruction it does not know) or no count
  # was written.
  count() {
    if ! valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" >/dev/null 2>"$work/valgrind.log"; then
      tail -n 3 "$work/valgrind.log" >&2
      return 1
    fi
    awk '/Collected/ { n = $4 } END { if (n == "") exit 1; print n }' "$work/valgrind.log"
  }
  counted() { # label
    rm -f "$work/out.mp4" "$work"/meet*/meeting*.mp4 "$work"/call*/meeting*.mp4
    local a b
    a=$(count "${ours[@]}") || { failed "$1" "${ours[0]##*/} under valgrind"; return 0; }
    rm -f "$work/out.mp4"
    b=$(count "${theirs[@]}") || { failed "$1" "ffmpeg under valgrind"; return 0; }
    printf "| %s | %s | %s | %s |\n" "$1" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2fx", a / b }')"
  }
  echo
  echo "| job (instructions) | ours | ffmpeg | ratio |"
  echo "|---|---|---|---|"
  ff -i "$work/mic.wav" -t 120 -c:a pcm_s16le "$work/mic2.wav"
  ff -i "$work/system.wav" -t 120 -c:a pcm_f32le "$work/system2.wav"
  ours=("$encode" "$work/mic2.wav" "$work/out.mp4")
  encode_ffmpeg "$work/mic2.wav"
  counted "encode 2 min, 48 kHz mono 16-bit"
  mkdir -p "$work/meet0"
  "$encode" "$work/mic2.wav" "$work/meet0/microphone.mp4" >/dev/null
  "$encode" "$work/system2.wav" "$work/meet0/system.mp4" >/dev/null
  manifest "$work/meet0" 1.5
  ours=("$mix" "$work/meet0")
  mix_ffmpeg "$work/meet0"
  counted "mix two 2 min tracks"
  make_call "$work/call0" 120
  ours=("$mix" "$work/call0")
  mix_ffmpeg "$work/call0"
  counted "mix a 2 min call of speech"
fi

# What the stretches and the complexity do to the sound: a 10-minute call
# encoded as before (one pass, complexity 10) and as now, each decoded and
# held against the unencoded sum.
if want quality; then
  make_call "$work/call10" 600
  echo
  "$quality" "$work/call10" || failed "mix quality" "mix-quality exited with an error"
fi

# Standard input: the reader's CPU time per line (best of three) against
# python3's json.loads on the same line (best of seven), per command kind,
# the two taking turns $runs times.
if want stdin; then
  mkdir -p "$work/stdin"
  echo
  echo "stdin: load $(cut -d' ' -f1-3 /proc/loadavg) at $(date -u '+%Y-%m-%d %H:%M UTC'), $runs runs"
  for run in $(seq "$runs"); do
    "$build/bench/stdin-commands" --benchmark_min_time=0.1 --benchmark_repetitions=3 \
      --benchmark_format=json >"$work/stdin/ours-$run.json" || { failed "stdin" "stdin-commands exited with an error"; break; }
    bench/stdin_python.sh "$build" >"$work/stdin/python-$run.txt" || { failed "stdin" "python3 failed"; break; }
  done
  echo "stdin: load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  python3 bench/stdin_compare.py "$work/stdin" || failed "stdin" "no comparison"
fi

# A busy desktop: the helper against `pactl subscribe` watching the same
# private sound server while 20 other clients come and go ($runs rounds of 30 s).
if want busy; then
  echo
  bench/busy.sh "$build/zelto-helper" "$runs" 30 20 || failed "busy desktop" "bench/busy.sh failed"
fi

# A call from the real server, against parecord | ffmpeg, with live PCM's latency.
if want call; then
  for run in $(seq "$runs"); do
    echo
    echo "call $run: load $(cut -d' ' -f1-3 /proc/loadavg) at $(date -u '+%Y-%m-%d %H:%M UTC')"
    LIVE=1 bench/real-call.sh "$build" "${CALL_SECONDS:-600}" || failed "real call" "bench/real-call.sh failed"
  done
fi

# The encoder reads a pipe as a stream.
if ! want encode; then
  :
elif written=$(ff -i "$work/mic.wav" -t 30 -f wav - | "$encode" /dev/stdin "$work/pipe.mp4"); then
  echo "pipe: $written s written from standard input" >&2
else
  failed "encode from a pipe" "encode-track exited with an error"
fi
if [ "$failures" -gt 0 ]; then
  echo "bench: $failures job(s) failed; their figures are left out" >&2
  exit 1
fi
