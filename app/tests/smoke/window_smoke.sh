#!/usr/bin/env bash
# The program in a real window: under a private Xvfb display with a scratch home (so a fresh
# data directory), it must show its main window, take a few keys, close when asked and exit 0
# without an X error.
#   window_smoke.sh <larkwing> <x11_send_keys> <Xvfb>
set -uo pipefail
program=$1 keys=$2 xvfb=$3

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses, chosen by the server itself.
exec 3>"$work/display"
"$xvfb" -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "smoke: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS

"$program" >"$work/app.log" 2>&1 &
app_pid=$!

"$keys" --name Larkwing --timeout 60 --keys Tab,Tab,Down,F5,Shift+Tab --close
sent=$?

# The program ends on its own once its window closed.
status=""
for _ in $(seq 300); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid"; status=$?; app_pid=""
    break
  fi
  sleep 0.1
done

fail=0
if [ "$sent" -ne 0 ]; then echo "smoke: the main window never showed"; fail=1; fi
if [ -z "$status" ]; then echo "smoke: the program did not exit after its window closed"; fail=1
elif [ "$status" -ne 0 ]; then echo "smoke: the program exited with $status"; fail=1; fi
if grep -qiE 'X Error|XCB error|QXcbConnection' "$work/app.log"; then
  echo "smoke: X errors"; fail=1
fi
if [ "$fail" -ne 0 ]; then echo "--- program output"; cat "$work/app.log"; exit 1; fi
echo "smoke: window shown, keys taken, exit 0"
