#!/usr/bin/env bash
# Sets up, builds and runs the helper on its simulated platform.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh
tools/build.sh build -DCMAKE_BUILD_TYPE=Release -DZELTO_TESTS=OFF
python3 tools/demo.py build/zelto-helper
