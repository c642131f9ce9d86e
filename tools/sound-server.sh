#!/usr/bin/env bash
# A private PulseAudio for the tests and the demo, in a runtime folder of its
# own: a sink `speaker` (what the user hears) and a source `mic` that plays
# whatever goes into the sink `micsink`.
#   tools/sound-server.sh start DIR   prints PULSE_SERVER=...; fails if it cannot start
#   tools/sound-server.sh stop DIR
# ZELTO_SOUND_MIC_MASTER names another source for `mic` to play (a test's
# microphone that hears the speaker: speaker.monitor); ZELTO_SOUND_MIC_MODULE
# makes `mic` another kind of source altogether: a module and its arguments
# but the name (module-sine-source, module-pipe-source file=...).
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}
case "$cmd" in
start)
  command -v pulseaudio >/dev/null || { echo "sound server: pulseaudio is not installed" >&2; exit 1; }
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir/run"
  # Off any session bus: servers started side by side on one would fight
  # over its PulseAudio name, and all but the first would exit. Its audio
  # threads realtime, as a desktop's sound server runs them, where the
  # system allows it: a busy machine does not hold its outputs up.
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --realtime=yes --high-priority=yes \
    --disable-shm=true --log-target=file:"$dir/pulseaudio.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    -L "module-null-sink sink_name=speaker sink_properties=device.description=Speaker" \
    -L "module-null-sink sink_name=micsink" \
    -L "${ZELTO_SOUND_MIC_MODULE:-module-remap-source master=${ZELTO_SOUND_MIC_MASTER:-micsink.monitor}} source_name=mic source_properties=device.description=Microphone" \
    -L "module-always-sink" >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  # A busy machine (tests in parallel, sanitizers) can take seconds to start it.
  for _ in $(seq 300); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      PULSE_SERVER="unix:$dir/native" pactl set-default-sink speaker
      PULSE_SERVER="unix:$dir/native" pactl set-default-source mic
      echo "PULSE_SERVER=unix:$dir/native"
      exit 0
    fi
    sleep 0.1
  done
  echo "sound server: did not start (see $dir/pulseaudio.log)" >&2
  kill "$(cat "$dir/pid")" 2>/dev/null || true
  exit 1
  ;;
stop)
  "$(dirname "$0")/stop-pidfile.sh" "$dir"
  ;;
esac
