#!/usr/bin/env bash
# Status of 1 000 terminals in a private network namespace: terminal-sim plays them on
# 10.77.4.1 and on (each with its command channel); "全部刷新状态" in the main window
# (offscreen) until every row has both answers, against the same paced queries sent and
# answered through the messaging stack alone, without a window. Figures: seconds (ratio
# window/stack), the interface's longest stall while it runs (a 1 ms timer on the
# interface thread; target < 100 ms) and the rows answered. ROUNDS of each in turn,
# medians.
#   bench/status_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 3)
source "$(dirname "$0")/common.sh"
rounds=${2:-3}
count=${STATUS_COUNT:-1000}
if [ "${IN_BENCH_NETNS:-}" != "1" ]; then
  # the first address of the terminals' /16 is the source of what the workstation
  # sends them, and their answers go back to it: one that no terminal uses
  addresses=(--addr 10.77.0.254/16)
  for ((i = 0; i < count; i++)); do
    addresses+=(--addr "10.77.$((4 + (i + 1) / 256)).$(((i + 1) % 256))/16")
  done
  enter_private_network "${addresses[@]}"
fi

work=$(mktemp -d)
export HOME=$work QT_QPA_PLATFORM=offscreen
sim=
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p tool/linux && ln -s "$(command -v adb)" tool/linux/adb
"$build/terminal-sim" --count $count --first-address 10.77.4.1 --id-base 5ea7000000000001 \
  --ttl 4500 --no-adb --status '2=1:RabbitMQ连接失败' > sim.out &
sim=$!
for _ in $(seq 300); do grep -q announced sim.out 2>/dev/null && break; sleep 0.1; done

window=() stall=() answered=() bare=() bare_answered=()
for ((i = 0; i < rounds; i++)); do
  read -r _ s ms rows < <("$build/bench/ui-bench" status $count 2>/dev/null | grep '^status ')
  window+=("$s") stall+=("$ms") answered+=("$rows")
  read -r _ s rows < <("$build/bench/ui-bench" status-bare $count 2>/dev/null | grep '^bare ')
  bare+=("$s") bare_answered+=("$rows")
done
window_s=$(median "${window[@]}") bare_s=$(median "${bare[@]}")
printf 'status of %d terminals: window %6s s (longest stall %s ms, %s rows answered)\n' \
  $count "$window_s" "$(median "${stall[@]}")" "$(median "${answered[@]}")"
printf '                          stack alone %6s s (%s answered)   ratio window/stack %s\n' \
  "$bare_s" "$(median "${bare_answered[@]}")" "$(ratio "$window_s" "$bare_s")"
