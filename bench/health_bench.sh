#!/usr/bin/env bash
# The fleet's true state, in a private network namespace:
#  1. the health check of 200 terminal-sim terminals whose shell commands take 50 ms each
#     (Android's pm, dumpsys and cmd start a runtime per call; real ones take longer)
#     through the batch window ("健康检查", bound 8), each terminal's facts shown in the terminal table as they come: the time
#     until every row has its facts, against the same checks one after another through
#     the operator (ratio), and the interface's longest stall meanwhile (target < 100 ms);
#  2. reading a 50 MB APK's package name and versionCode: our reader (manifest-bench, one
#     read as a command of its own, linked with the reader alone) against `aapt dump
#     badging` on the same file, whole commands (ratio, target <= 1.0).
# ROUNDS of each in turn, medians.
#   bench/health_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 3)
source "$(dirname "$0")/common.sh"
rounds=${2:-3}
terminals=200 bound=8
addresses=()
for i in $(seq 10 $((10 + terminals - 1))); do addresses+=(--addr "10.77.0.$i/24"); done
enter_private_network "${addresses[@]}"

work=$(mktemp -d)
export HOME=$work QT_QPA_PLATFORM=offscreen
sim=
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

ips=()
for i in $(seq 10 $((10 + terminals - 1))); do ips+=("10.77.0.$i"); done
"$build/terminal-sim" --count "$terminals" --first-address 10.77.0.10 --id-base 4ea1000000000001 \
  --no-channel --no-goodbye --campus-home --package zor.azevi.plavet:90 --shell-delay 50 \
  < /dev/null > sim.out &
sim=$!
for _ in $(seq 300); do grep -q announced sim.out 2>/dev/null && break; sleep 0.1; done

window=() stall=() sequential=()
for ((i = 0; i < rounds; i++)); do
  read -r s longest failed < <("$build/bench/health-bench" window $bound "${ips[@]}" 2>/dev/null)
  [ "$failed" = 0 ] || { echo "window: $failed terminals without facts" >&2; exit 1; }
  window+=("$s") stall+=("$longest")
  read -r s failed < <("$build/bench/health-bench" sequential "${ips[@]}")
  [ "$failed" = 0 ] || { echo "sequential: $failed terminals failed" >&2; exit 1; }
  sequential+=("$s")
done
window_s=$(median "${window[@]}") sequential_s=$(median "${sequential[@]}")
printf 'health check of %d terminals, bound %d: window %s s   one after another %s s   ratio %s   longest interface stall %s ms (target < 100)\n' \
  "$terminals" "$bound" "$window_s" "$sequential_s" "$(ratio "$window_s" "$sequential_s")" \
  "$(median "${stall[@]}")"

source "$top/tests/peers/make_apk.sh"
make_apk big.apk zor.azevi.plavet 4242 50
[ "$("$build/bench/manifest-bench" big.apk)" = "zor.azevi.plavet 4242" ]
aapt dump badging big.apk | grep -q "versionCode='4242'"
ours=() theirs=()
for ((i = 0; i < rounds * 5; i++)); do
  start=$(now)
  "$build/bench/manifest-bench" big.apk > /dev/null
  mid=$(now)
  aapt dump badging big.apk > /dev/null
  end=$(now)
  ours+=("$(awk -v ns=$((mid - start)) 'BEGIN { printf "%.4f", ns / 1e6 }')")
  theirs+=("$(awk -v ns=$((end - mid)) 'BEGIN { printf "%.4f", ns / 1e6 }')")
done
ours_ms=$(median "${ours[@]}") aapt_ms=$(median "${theirs[@]}")
printf 'versions of a %s MB APK: ours %s ms   aapt dump badging %s ms   ratio ours/aapt %s (target <= 1.0)\n' \
  "$(($(stat -c %s big.apk) / 1000000))" "$ours_ms" "$aapt_ms" "$(ratio "$ours_ms" "$aapt_ms")"
