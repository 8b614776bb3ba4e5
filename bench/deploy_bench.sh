#!/usr/bin/env bash
# Deploy benchmark in a private network namespace: two 20 MiB packages from a release
# server on 10.77.0.1 to a terminal-sim terminal on 10.77.0.2, through the device window
# (the operation off the interface thread under its progress dialog) against the
# operator called directly on the interface thread, ROUNDS each in turn (ui-bench deploy,
# offscreen). Prints the medians of the time, their ratio, and the interface's longest
# stall in each (a 1 ms timer on the interface thread; called directly, the stall is the
# whole operation).
#   bench/deploy_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 5)
source "$(dirname "$0")/common.sh"
enter_private_network --addr 10.77.0.2/24

work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
"$top/tests/peers/release_server.sh" "$work/release" 20 > release.out 2>&1 &
pids+=($!)
for _ in $(seq 600); do grep -q ready release.out 2>/dev/null && break; sleep 0.05; done
export CAMPUS_CATALOGUE_URL=https://10.77.0.1:8443/archive/assets.txt
export CAMPUS_CA_BUNDLE=$work/release/server-ca.crt
"$build/terminal-sim" --id-base 00000000000be001 --no-channel < /dev/null > sim.out &
pids+=($!)
for _ in $(seq 100); do grep -q announced sim.out 2>/dev/null && break; sleep 0.05; done

read -r _ _ window_s window_stall _ alone_s alone_stall _ failures < <(
  QT_QPA_PLATFORM=offscreen "$build/bench/ui-bench" deploy "$rounds" 2>/dev/null | grep '^deploy')
printf 'deploy of two 20 MiB packages:  window %6s s (longest stall %s ms)   operator alone %6s s (longest stall %s ms)   ratio %s   failures %s\n' \
  "$window_s" "$window_stall" "$alone_s" "$alone_stall" "$(ratio "$window_s" "$alone_s")" "$failures"
