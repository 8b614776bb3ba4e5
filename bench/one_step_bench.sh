#!/usr/bin/env bash
# One-step preparation benchmark in a private network namespace: new terminal-sim
# terminals (not announced until their broadcast service runs; a reboot keeps them away
# REBOOT seconds, 3) attached to Debian's adb server as USB stand-ins, the broadcast
# service (4 MiB) from an HTTPS release server on 10.77.0.1:
#  - four terminals prepared at once (one-step-bench, the default bound of 4) against one
#    terminal prepared alone: seconds and ratio (target <= 1.5);
#  - the technician's presses, counted in the end-to-end scenarios that drive the real
#    program through its accessibility tree: "全部准备" for two terminals against the
#    five buttons for one (the boxes' confirmations counted apart).
# Every round starts with new terminals. ROUNDS of each in turn, medians.
#   bench/one_step_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 3)
source "$(dirname "$0")/common.sh"
rounds=${2:-3}
reboot=${REBOOT:-3}
enter_private_network --addr 10.77.0.10/24 --addr 10.77.0.11/24 --addr 10.77.0.12/24 \
  --addr 10.77.0.13/24

work=$(mktemp -d)
export HOME=$work
sim=
trap 'kill $sim 2>/dev/null || true; adb kill-server >/dev/null 2>&1 || true; kill "${server:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
"$top/tests/peers/release_server.sh" "$work/release" 4 > release.out 2>&1 &
server=$!
for _ in $(seq 200); do grep -q ready release.out 2>/dev/null && break; sleep 0.05; done
export CAMPUS_CATALOGUE_URL=https://10.77.0.1:8443/archive/assets.txt
export CAMPUS_CA_BUNDLE=$work/release/server-ca.crt
adb start-server > /dev/null 2>&1

# prepare COUNT: new terminals plugged and prepared; prints the job's seconds
prepare() {
  local count=$1 serials=() result
  "$build/terminal-sim" --count "$count" --first-address 10.77.0.10 \
    --id-base 0b5e000000000001 --unannounced --no-channel --reboot-delay "$reboot" \
    < /dev/null > sim.out &
  sim=$!
  for _ in $(seq 200); do [ "$(grep -c announced sim.out)" -ge "$count" ] && break; sleep 0.05; done
  for ((i = 0; i < count; i++)); do
    adb connect "10.77.0.$((10 + i)):5555" > /dev/null
    serials+=("10.77.0.$((10 + i)):5555")
  done
  rm -rf campus-temp
  result=$("$build/bench/one-step-bench" 4 "${serials[@]}")
  kill $sim; wait $sim 2>/dev/null || true
  adb disconnect > /dev/null
  set -- $result
  [ "$2" = "$count" ] || { echo "only $2 of $count prepared" >&2; exit 1; }
  echo "$1"
}

four=() one=()
for ((r = 0; r < rounds; r++)); do
  four+=("$(prepare 4)")
  one+=("$(prepare 1)")
done
t4=$(median "${four[@]}") t1=$(median "${one[@]}")
echo "one-step preparation, terminals rebooting in ${reboot} s, broadcast service 4 MiB, $rounds rounds:"
printf '  4 terminals at once (bound 4): %.2f s; 1 terminal alone: %.2f s; ratio %s (target <= 1.5)\n' \
  "$t4" "$t1" "$(ratio "$t4" "$t1")"

# the presses of the scenarios that drive the real program
presses() { grep -cE "(click|press) 'push button' [^O]|xdotool key Return" "$1"; }
confirmations() { grep -cE "^confirm |click 'push button' OK" "$1"; }
scenarios=$top/tests/e2e
echo "technician's presses (end-to-end scenarios):"
echo "  全部准备, 2 terminals: $(presses "$scenarios/one_step_scenario.sh") (the job window's 关闭 included), no box to confirm"
echo "  five buttons, 1 terminal: $(presses "$scenarios/usb_preparation_scenario.sh") presses and $(confirmations "$scenarios/usb_preparation_scenario.sh") boxes confirmed, the address typed once"
