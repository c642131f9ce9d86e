#!/usr/bin/env bash
# Sets up, builds and runs the helper's demo: a short call from a stand-in
# meeting application, recorded by the helper on the real platform from a
# private sound server (tools/demo_real.py), stopped however the demo ends.
#   tools/demo.sh              the real platform
#   tools/demo.sh --simulated  the simulated platform, panels drawn as PNGs (tools/demo.py)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
"" | --simulated) ;;
*) echo "usage: tools/demo.sh [--simulated]" >&2; exit 2 ;;
esac
tools/setup.sh
tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF
if [ "${1:-}" = --simulated ]; then
  exec python3 tools/demo.py build/zelto-helper
fi

sound=$(mktemp -d /tmp/zelto-sound-XXXXXX)
demo=""
finish() {
  if [ -n "$demo" ]; then kill "$demo" 2>/dev/null || true; wait "$demo" 2>/dev/null || true; fi
  tools/sound-server.sh stop "$sound"
  rm -rf "$sound"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP
server=$(tools/sound-server.sh start "$sound")
# Only the private server: never the desktop's own.
export "$server"
unset ZELTO_PLATFORM ${!ZELTO_SIM_*}
# In the background, so that a signal reaches the trap at once.
python3 tools/demo_real.py build/zelto-helper build/fake_meeting_app &
demo=$!
status=0
wait "$demo" || status=$?
demo=""
exit "$status"
