#!/usr/bin/env bash
# Sets up, builds and runs the helper's demo: a short call from a stand-in
# meeting application, recorded by the helper on the real platform from a
# private sound server (tools/demo_real.py), stopped however the demo ends
# (tools/with-sound-server.sh), its panels on a private X display, photographed.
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

exec tools/with-sound-server.sh python3 tools/demo_real.py build/zelto-helper build/fake_meeting_app
