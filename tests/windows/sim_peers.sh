#!/usr/bin/env bash
# sim_peers.sh TERMINAL_SIM: the Windows build of terminal-sim under Wine (scripts/
# wine-test), inside the private network of scripts/wine-tests, met by the real Linux
# peers the Linux build is checked against: python3-zeroconf must see its announcement,
# Debian's adb must connect, run a shell command, push and pull a file byte for byte,
# and install an APK made by aapt. A failed check names itself and exits 1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sim=$1
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "${ADB:-}" ] && $ADB kill-server >/dev/null 2>&1 || true
  exec 3>&- 2>/dev/null || true
  [ -n "$sim_pid" ] && { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "sim_peers: $*" >&2
  echo "--- terminal-sim said:" >&2
  cat "$work/sim.out" >&2 || true
  exit 1
}

mkfifo "$work/sim.in"
"$here/../../scripts/wine-test" "$sim" --first-address 10.77.0.3 --id-base 00000000000e0a01 \
  --family hik --school S0077 --cmdb-prefix 教学楼- <"$work/sim.in" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/sim.in"
for _ in $(seq 200); do
  grep -q "^announced" "$work/sim.out" && break
  sleep 0.1
done
grep -q "^announced 1" "$work/sim.out" || fail "terminal-sim did not announce itself"

# python3-zeroconf hears and resolves the announcement
/usr/bin/python3 "$here/../peers/zc_browse.py" --count 1 --seconds 10 >"$work/zc.out" 2>&1 ||
  fail "zc_browse.py failed: $(cat "$work/zc.out")"
grep -q '"name": "00000000000e0a01._rovirova._udp.local."' "$work/zc.out" ||
  fail "python3-zeroconf did not see the terminal: $(cat "$work/zc.out")"
grep -q '\\"cmdb_id\\":\\"\\u6559\\u5b66\\u697c-1\\"\|教学楼-1' "$work/zc.out" ||
  fail "the record's CMDB ID did not come across: $(cat "$work/zc.out")"

# Debian's adb against its network ADB
export HOME=$work/home ANDROID_ADB_SERVER_PORT=5041
mkdir -p "$HOME"
ADB="timeout 30 adb"
device="$ADB -s 10.77.0.3:5555"
$ADB start-server >/dev/null 2>&1 || fail "adb start-server failed"
$ADB connect 10.77.0.3:5555 | grep -q "connected to 10.77.0.3:5555" || fail "adb connect failed"
$ADB devices | grep -q "10.77.0.3:5555	device" || fail "adb devices: $($ADB devices)"
[ "$($device shell getprop ro.product.brand)" = hikvision ] || fail "adb shell getprop"
head -c 3000000 /dev/urandom >"$work/blob"
$device push "$work/blob" /data/local/tmp/blob >/dev/null || fail "adb push"
$device pull /data/local/tmp/blob "$work/back" >/dev/null || fail "adb pull"
cmp -s "$work/blob" "$work/back" || fail "the pulled file differs from the pushed one"
. "$here/../peers/make_apk.sh"
make_apk "$work/campus.apk" zor.azevi.classboard 310
$device install "$work/campus.apk" | grep -q Success || fail "adb install"
$device shell pm list packages | grep -q "package:zor.azevi.classboard" || fail "pm list packages"
echo "sim_peers: terminal-sim.exe under Wine answered python3-zeroconf and Debian's adb"
