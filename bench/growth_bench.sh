#!/usr/bin/env bash
# Growth over a school day, compressed: the tool under Xvfb in a private network takes
# 1 000 000 datagrams on port 8800 (each one logged), then 100 terminal-sim terminals
# leave and come back 30 times (3 000 arrivals and 3 000 departures, each arrival
# logging the whole table). Prints the tool's resident size at the start, after the
# datagrams and after the churn, against the ceiling that its limits promise: the size
# at the start plus what the log window's limits allow (16 MiB of text: about 100 MB in
# Qt's document, which keeps UTF-16 and a block with its layout per line) and the text
# waiting for the window (16 MiB at most).
#   bench/growth_bench.sh [BUILD_DIR]   (build/release)
source "$(dirname "$0")/common.sh"
enter_private_network

work=$(mktemp -d)
export HOME=$work
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; adb kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p tool/linux && ln -s "$(command -v adb)" tool/linux/adb
adb start-server >/dev/null 2>&1
Xvfb :79 -screen 0 1700x720x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:79
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

"$build/campus-device-manager" >/dev/null 2>&1 &
tool=$!
pids+=($tool)
until xwininfo -root -tree 2>/dev/null | grep -F '"日志记录"' >/dev/null; do sleep 0.1; done
sleep 2
rss() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$tool/status"; }
# waits until log.txt stops growing for a second
settle() {
  local before=-1 now
  while now=$(stat -c %s log.txt) && [ "$now" != "$before" ]; do
    before=$now
    sleep 1
  done
}
start_mb=$(rss)

/usr/bin/python3 - <<'PY'
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
payload = b"\x01\x01" + b"0" * 32 + b'{"cmd": "result", "args": {"code": "0"}}'
for i in range(1000000):
    s.sendto(payload, ("10.77.0.1", 8800))
    if i % 200 == 199:
        time.sleep(0.0005)  # within the socket's buffer
PY
settle
datagrams_mb=$(rss)
received=$(grep -c 'receive message' log.txt || true)
dropped=$(grep -o '丢弃[0-9]*条' log.txt | grep -o '[0-9]*' | awk '{ s += $1 } END { print s + 0 }')

for round in $(seq 30); do
  "$build/terminal-sim" --count 100 --id-base 00000000000c0000 --ttl 4500 --no-channel --no-adb \
    >/dev/null &
  sim=$!
  until [ "$(grep -c 'Added' log.txt)" -ge $((round * 100)) ]; do sleep 0.05; done
  kill -TERM $sim
  wait $sim 2>/dev/null || true
  until [ "$(grep -c 'Removed' log.txt)" -ge $((round * 100)) ]; do sleep 0.05; done
done
settle
churn_mb=$(rss)
peak_mb=$(awk '/^VmHWM:/ { printf "%.1f", $2 / 1024 }' "/proc/$tool/status")
kill -TERM $tool
wait $tool 2>/dev/null || true

ceiling=$(awk -v s="$start_mb" 'BEGIN { printf "%.1f", s + 112 + 16 }')
printf 'resident size: at the start %s MB, after 1 000 000 datagrams %s MB (%s logged, %s dropped by the bound), after 3 000 arrivals and departures of 100 terminals %s MB (ceiling for both %s MB); peak while the datagrams poured in %s MB\n' \
  "$start_mb" "$datagrams_mb" "$received" "$dropped" "$churn_mb" "$ceiling" "$peak_mb"
