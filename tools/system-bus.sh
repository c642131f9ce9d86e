#!/usr/bin/env bash
# A private bus in place of the system bus, for the tests that run the real
# platform against stand-in services (logind, GeoClue2, BlueZ).
#   tools/system-bus.sh start DIR [CONF]   prints DBUS_SYSTEM_BUS_ADDRESS=...; fails if it cannot start
#                                          (CONF: another policy than system-bus.conf)
#   tools/system-bus.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}
conf=${3:-"$(cd "$(dirname "$0")" && pwd)/system-bus.conf"}
case "$cmd" in
start)
  command -v dbus-daemon >/dev/null || { echo "system bus: dbus-daemon is not installed" >&2; exit 1; }
  mkdir -p "$dir"
  address="unix:path=$dir/system_bus_socket"
  if ! dbus-daemon --config-file="$conf" --address="$address" --fork --print-pid=3 --nosyslog \
      3>"$dir/pid" >/dev/null 2>"$dir/dbus.log"; then
    echo "system bus: did not start (see $dir/dbus.log)" >&2
    exit 1
  fi
  echo "DBUS_SYSTEM_BUS_ADDRESS=$address"
  ;;
stop)
  "$(dirname "$0")/stop-pidfile.sh" "$dir"
  ;;
esac
