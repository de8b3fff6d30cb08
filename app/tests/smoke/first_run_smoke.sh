#!/usr/bin/env bash
# A first run as a new user would make it: a scratch home (so an empty data directory), a local
# binkd as the uplink, the program under a private Xvfb display. The welcome wizard must open and
# be typed through with the keyboard alone; its Finish stores the point, the first exchange runs
# at once and carries the %LIST request to the uplink in a password-protected session.
#   first_run_smoke.sh <larkwing> <x11_send_keys> <Xvfb> <binkd>
set -uo pipefail
program=$1 keys=$2 xvfb=$3 binkd=$4

work=$(mktemp -d)
xvfb_pid="" app_pid="" binkd_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$binkd_pid" ] && kill "$binkd_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "first run: $1"
  echo "--- program output"; cat "$work/app.log" 2>/dev/null
  echo "--- binkd log"; tail -n 30 "$work/binkd/binkd.log" 2>/dev/null
  exit 1
}

# A loopback port for binkd that nothing listens on.
port=0
for _ in $(seq 50); do
  try=$((20000 + RANDOM % 40000))
  if ! (exec 9<>"/dev/tcp/127.0.0.1/$try") 2>/dev/null; then port=$try; break; fi
done
[ "$port" -ne 0 ] || { echo "first run: no free port"; exit 1; }
mkdir -p "$work"/binkd/{inbound,inbound-unsecure,temp,outbound}
cat >"$work/binkd/binkd.cfg" <<CFG
domain fidonet $work/binkd/outbound 2
address 2:5020/1042@fidonet
sysname "binkd test uplink"
sysop "Test Sysop"
location "loopback"
nodeinfo 115200,TCP,BINKP
iport $port
inbound $work/binkd/inbound
inbound-nonsecure $work/binkd/inbound-unsecure
temp-inbound $work/binkd/temp
log $work/binkd/binkd.log
loglevel 4
conlog 0
pid-file $work/binkd/binkd.pid
node 2:5020/1042.7@fidonet - secret77
CFG
"$binkd" -s "$work/binkd/binkd.cfg" >"$work/binkd.out" 2>&1 &
binkd_pid=$!

exec 3>"$work/display"
"$xvfb" -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime"
export LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE=en QT_QPA_PLATFORM=xcb
unset DBUS_SESSION_BUS_ADDRESS

"$program" >"$work/app.log" 2>&1 &
app_pid=$!

type_keys() { "$keys" --name Larkwing --timeout 60 --keys "$1" >/dev/null || fail "no window"; sleep 0.5; }
digits() { echo "$1" | sed -e 's/./&,/g' -e 's/:/Shift+colon/g' -e 's/\//slash/g' -e 's/\./period/g' -e 's/,$//'; }
# Welcome: Continue has the focus.
type_keys space
# Uplink: address, host, port; Enter continues.
type_keys "$(digits 2:5020/1042),Tab,$(digits 127.0.0.1),Tab,$(digits "$port"),Return"
# Identity: the point number.
type_keys "7,Return"
# Password, then the review, where Finish has the focus.
type_keys "s,e,c,r,e,t,7,7,Return"
type_keys space

# The first exchange carries the %LIST request: a bundle in binkd's secure inbound.
for _ in $(seq 200); do
  grep -q "done (from 2:5020/1042.7@fidonet, OK" "$work/binkd/binkd.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "pwd protected session" "$work/binkd/binkd.log" || fail "no password-protected session"
grep -q "done (from 2:5020/1042.7@fidonet, OK" "$work/binkd/binkd.log" || fail "no exchange"
found=""
for f in "$work"/binkd/inbound/*; do
  [ -f "$f" ] || continue
  if unzip -p "$f" 2>/dev/null | grep -aq "%LIST"; then found=$f; fi
done
[ -n "$found" ] || fail "no %LIST request arrived"
echo "first run: wizard finished, first exchange ran, %LIST arrived ($(basename "$found"))"
