#!/usr/bin/env bash
# Network ADB benchmark in a private network namespace, against one terminal-sim: the
# push of a 64 MiB file by our client and by Debian's adb (MB/s, median of ROUNDS, and
# the ratio) beside the floor (the same bytes over bare TCP on the same address), and the
# median time of a short shell command over a fresh connection
# (ours: connect + shell; adb: `adb -s ... shell` through its running server).
#   bench/adb_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 5)
source "$(dirname "$0")/common.sh"
enter_private_network --addr 10.77.0.2/24

work=$(mktemp -d)
export HOME=$work
trap 'adb kill-server >/dev/null 2>&1 || true; kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
head -c $((64 * 1024 * 1024)) /dev/urandom > payload.bin
"$build/terminal-sim" --id-base be0c000000000002 --no-channel --no-goodbye > sim.out &
sim=$!
for _ in $(seq 50); do grep -q announced sim.out 2>/dev/null && break; sleep 0.1; done

read -r ours_mbs ours_shell_ms floor_mbs < <("$build/bench/adb-bench" payload.bin "$rounds")

adb start-server >/dev/null 2>&1
adb connect 10.77.0.2:5555 >/dev/null
pushes=() shells=()
for ((i = 0; i < rounds; i++)); do
  start=$(date +%s%N)
  adb -s 10.77.0.2:5555 push payload.bin /data/local/tmp/bench.bin >/dev/null
  end=$(date +%s%N)
  pushes+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.1f", 64 / (ns / 1e9) }')")
done
for ((i = 0; i < rounds * 10; i++)); do
  start=$(date +%s%N)
  adb -s 10.77.0.2:5555 shell getprop ro.build.host >/dev/null
  end=$(date +%s%N)
  shells+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e6 }')")
done
adb_mbs=$(median "${pushes[@]}")
adb_shell_ms=$(median "${shells[@]}")
printf 'push of 64 MiB:      ours %8s MB/s   adb %8s MB/s   ratio ours/adb %s   bare TCP (floor) %s MB/s: ours/floor %s, adb/floor %s\n' \
  "$ours_mbs" "$adb_mbs" "$(ratio "$ours_mbs" "$adb_mbs")" "$floor_mbs" "$(ratio "$ours_mbs" "$floor_mbs")" \
  "$(ratio "$adb_mbs" "$floor_mbs")"
printf 'short shell command: ours %8s ms     adb %8s ms     ratio ours/adb %s\n' "$ours_shell_ms" "$adb_shell_ms" \
  "$(awk -v a="$ours_shell_ms" -v b="$adb_shell_ms" 'BEGIN { printf "%.2f", a / b }')"
