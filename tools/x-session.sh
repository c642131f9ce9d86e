#!/usr/bin/env bash
# A private X desktop for the tests of the real platform's keys, clipboard and
# accessibility: an Xvfb on a free display, a session bus, and the
# accessibility bus (at-spi-bus-launcher, which starts the registry), all in
# one process group of their own so that `stop` ends exactly them.
#   tools/x-session.sh start DIR   prints DISPLAY=... and DBUS_SESSION_BUS_ADDRESS=...
#                                  lines; fails if something cannot start
#   tools/x-session.sh stop DIR
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}
case "$cmd" in
start)
  for tool in Xvfb dbus-daemon xdpyinfo; do
    command -v "$tool" >/dev/null || { echo "x session: $tool is not installed" >&2; exit 1; }
  done
  launcher=/usr/libexec/at-spi-bus-launcher
  [ -x "$launcher" ] || { echo "x session: at-spi2-core is not installed" >&2; exit 1; }
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir/run"
  # setsid: the session leader's id is the group's id, which `stop` ends.
  # The server picks a free display number itself (-displayfd), so that
  # servers started at the same moment never meet on one; -noreset keeps it
  # (and its keymap) as it is when its last client leaves.
  setsid bash -c '
    dir=$1; launcher=$2
    Xvfb -displayfd 3 -noreset -screen 0 1440x900x24 -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    for _ in $(seq 100); do grep -q "^[0-9]" "$dir/display" 2>/dev/null && break; sleep 0.05; done
    display=:$(head -n1 "$dir/display")
    for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    export DISPLAY=$display XDG_RUNTIME_DIR=$dir/run HOME=$dir/home
    eval "$(dbus-daemon --session --fork --address="unix:path=$dir/run/bus" --print-address=1 --print-pid=1 |
      { read -r address; read -r pid; echo "address=$address bus=$pid"; })"
    echo "DISPLAY=$display" >"$dir/env"
    echo "DBUS_SESSION_BUS_ADDRESS=$address" >>"$dir/env"
    echo "XDG_RUNTIME_DIR=$dir/run" >>"$dir/env"
    export DBUS_SESSION_BUS_ADDRESS=$address
    "$launcher" --launch-immediately >"$dir/atspi.log" 2>&1 &
    echo "$bus" >"$dir/bus.pid"
    wait
  ' x-session "$dir" "$launcher" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 100); do
    if [ -f "$dir/env" ]; then
      # shellcheck disable=SC1091
      address=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$dir/env")
      # Asked without starting anything: a call to org.a11y.Bus itself would
      # have the bus start a second launcher before ours holds the name.
      if DBUS_SESSION_BUS_ADDRESS=$address dbus-send --session --print-reply --dest=org.freedesktop.DBus \
           / org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q "boolean true"; then
        cat "$dir/env"
        exit 0
      fi
    fi
    sleep 0.1
  done
  echo "x session: did not start (see $dir/*.log)" >&2
  "$0" stop "$dir"
  exit 1
  ;;
stop)
  if [ -f "$dir/pid" ]; then
    group=$(cat "$dir/pid")
    kill -TERM -- "-$group" 2>/dev/null || true
    # The session bus forked into a session (and group) of its own, with
    # whatever it started on demand (an accessibility bus launcher...).
    if [ -f "$dir/bus.pid" ]; then
      bus=$(cat "$dir/bus.pid")
      kill -TERM -- "-$bus" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 -- "-$bus" 2>/dev/null || break; sleep 0.1; done
      kill -KILL -- "-$bus" 2>/dev/null || true
      rm -f "$dir/bus.pid"
    fi
    for _ in $(seq 50); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$group" 2>/dev/null || true
    rm -f "$dir/pid"
  fi
  ;;
esac
