#!/usr/bin/env bash
# Command-channel benchmark in a private network namespace: channel-bench against a
# terminal-sim on 10.77.0.2, logging as the tool does into a temporary log.txt.
#   bench/channel_bench.sh [BUILD_DIR] [ROUNDS] [BURST] [BURSTS]  (build/release 2000 10000 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${2:-2000} burst=${3:-10000} bursts=${4:-3}

if [ "${IN_BENCH_NETNS:-}" != "1" ]; then
  IN_BENCH_NETNS=1 exec "$top/scripts/in-netns" --addr 10.77.0.2/24 "$0" "$build" "$rounds" "$burst" "$bursts"
fi

work=$(mktemp -d)
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
"$build/terminal-sim" --id-base be0c000000000001 --first-address 10.77.0.2 --echo-port 9900 \
  --no-goodbye > sim.out &
sim=$!
for _ in $(seq 50); do grep -q announced sim.out 2>/dev/null && break; sleep 0.1; done
"$build/bench/channel-bench" "$rounds" "$burst" "$bursts" 2>/dev/null
