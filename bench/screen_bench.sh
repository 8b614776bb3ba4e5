#!/usr/bin/env bash
# Seeing and diagnosing terminals, in a private network namespace against terminal-sim:
#  1. a screenshot of a 1920x1080 screen (a launcher's PNG of about 1.1 MB) through the
#     tool's ADB client (screenshot-bench: a new connection, the handshake, screencap, the
#     file written) against Debian's `adb exec-out screencap -p > file` on the same
#     terminal (ratio, target <= 1.0; adb's server holds its connection already, ours makes
#     one per screenshot as the tool does). Ours is timed in one running process, as the
#     tool takes it, and also as a fresh process each time, a whole command as adb's is
#     (a fresh process pays a page fault for every page the picture lands in);
#  2. diagnostic bundles of 20 terminals, bound 4, against one after another (bound 1):
#     time (ratio) and the peak resident memory of each.
# ROUNDS of each in turn, medians.
#   bench/screen_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 5)
source "$(dirname "$0")/common.sh"
terminals=20 bound=4
addresses=()
for i in $(seq 10 $((10 + terminals - 1))); do addresses+=(--addr "10.77.0.$i/24"); done
enter_private_network "${addresses[@]}"

work=$(mktemp -d)
export HOME=$work
sim=
trap 'kill $sim 2>/dev/null || true; HOME=$work adb kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$work"
ips=()
for i in $(seq 10 $((10 + terminals - 1))); do ips+=("10.77.0.$i"); done
"$build/terminal-sim" --count "$terminals" --first-address 10.77.0.10 --id-base 5c4ee00000000001 \
  --no-channel --no-goodbye --campus-home --package zor.azevi.plavet:100 < /dev/null > sim.out &
sim=$!
for _ in $(seq 300); do grep -q announced sim.out 2>/dev/null && break; sleep 0.1; done

adb start-server > /dev/null 2>&1
adb connect 10.77.0.10:5555 > /dev/null
"$build/bench/screenshot-bench" 10.77.0.10 ours.png > /dev/null
adb -s 10.77.0.10:5555 exec-out screencap -p > adb.png
cmp -s ours.png adb.png || { echo "the two screenshots differ" >&2; exit 1; }
ours=() theirs=()
for ((i = 0; i < rounds * 4; i++)); do
  start=$(now)
  "$build/bench/screenshot-bench" 10.77.0.10 ours.png > /dev/null
  mid=$(now)
  adb -s 10.77.0.10:5555 exec-out screencap -p > adb.png
  end=$(now)
  ours+=("$(awk -v ns=$((mid - start)) 'BEGIN { printf "%.2f", ns / 1e6 }')")
  theirs+=("$(awk -v ns=$((end - mid)) 'BEGIN { printf "%.2f", ns / 1e6 }')")
done
running=()
for ((i = 0; i < rounds; i++)); do
  running+=("$("$build/bench/screenshot-bench" 10.77.0.10 ours.png 20)")
done
cmp -s ours.png adb.png || { echo "the two screenshots differ" >&2; exit 1; }
ours_ms=$(median "${ours[@]}") adb_ms=$(median "${theirs[@]}") running_ms=$(median "${running[@]}")
printf 'screenshot 1920x1080 (%s KB PNG): ours %s ms in the running tool, %s ms as a fresh process   adb exec-out screencap -p %s ms   ratio ours/adb %s (target <= 1.0), as fresh processes %s\n' \
  "$(($(stat -c %s ours.png) / 1000))" "$running_ms" "$ours_ms" "$adb_ms" "$(ratio "$running_ms" "$adb_ms")" \
  "$(ratio "$ours_ms" "$adb_ms")"

parallel=() sequential=() parallel_kib=() sequential_kib=()
for ((i = 0; i < rounds; i++)); do
  rm -rf bundles && read -r s failed kib < <("$build/bench/bundle-bench" $bound bundles "${ips[@]}")
  [ "$failed" = 0 ] || { echo "bound $bound: $failed terminals failed" >&2; exit 1; }
  parallel+=("$s") parallel_kib+=("$kib")
  rm -rf bundles && read -r s failed kib < <("$build/bench/bundle-bench" 1 bundles "${ips[@]}")
  [ "$failed" = 0 ] || { echo "bound 1: $failed terminals failed" >&2; exit 1; }
  sequential+=("$s") sequential_kib+=("$kib")
done
bundle_kb=$(($(du -sk bundles | cut -f1) / terminals))
p=$(median "${parallel[@]}") q=$(median "${sequential[@]}")
printf 'diagnostic bundles of %d terminals (%s KB each): bound %d %s s   one after another %s s   ratio %s   peak memory %s MiB / %s MiB\n' \
  "$terminals" "$bundle_kb" "$bound" "$p" "$q" "$(ratio "$p" "$q")" \
  "$(($(median "${parallel_kib[@]}") / 1024))" "$(($(median "${sequential_kib[@]}") / 1024))"
