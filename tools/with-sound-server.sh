#!/usr/bin/env bash
# Runs a command beside a private sound server of its own (tools/sound-server.sh):
# PULSE_SERVER names it, ZELTO_PRIVATE_SOUND_SERVER=1 says so, and no
# ZELTO_SIM_* variable is left, so that the helper runs on the real platform
# and never touches the desktop's server. The server stops however the
# command ends, and the command when this script is stopped.
#   tools/with-sound-server.sh COMMAND [ARGS...]
set -euo pipefail
here=$(dirname "$0")
dir=$(mktemp -d /tmp/zelto-sound-XXXXXX)
child=""
finish() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  "$here/sound-server.sh" stop "$dir"
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP
server=$("$here/sound-server.sh" start "$dir")
export "$server" ZELTO_PRIVATE_SOUND_SERVER=1
unset ZELTO_PLATFORM ${!ZELTO_SIM_*}
# In the background, so that a signal reaches the trap at once.
"$@" &
child=$!
status=0
wait "$child" || status=$?
child=""
exit "$status"
