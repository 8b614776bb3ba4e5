#!/usr/bin/env bash
# Interface benchmark under Xvfb in a private network namespace:
#  1. start-up: from starting the tool until its main window is on the screen, against a
#     bare Qt window of the same size (ui-bench bare), ROUNDS each in turn, medians;
#  2. 10 000 lines written from another thread into the log window, against the same
#     lines handed one by one to a plain Qt text area; time and the interface's longest
#     stall (a 1 ms timer on the interface thread); then, with 100 000 lines in the
#     window, the time of one write on the interface thread;
#  3. 1 000 terminal-sim terminals listed in the main window, against the discovery agent
#     alone (discovery-watch); time and the longest stall.
#   bench/ui_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 5)
source "$(dirname "$0")/common.sh"
enter_private_network

work=$(mktemp -d)
export HOME=$work
xvfb=
trap 'kill $xvfb 2>/dev/null || true; adb kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p tool/linux && ln -s "$(command -v adb)" tool/linux/adb
adb start-server >/dev/null 2>&1
Xvfb :78 -screen 0 1700x720x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:78
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done


# seconds from starting COMMAND until a window titled TITLE is mapped
shown_after() {  # shown_after TITLE COMMAND...
  local title=$1 start end pid
  shift
  start=$(now)
  "$@" >/dev/null 2>&1 &
  pid=$!
  until xwininfo -root -tree 2>/dev/null | grep -F "\"$title\"" >/dev/null; do :; done
  end=$(now)
  kill -TERM $pid
  wait $pid 2>/dev/null || true
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

ours=() bare=()
for ((i = 0; i < rounds; i++)); do
  ours+=("$(shown_after "校园设备管理" "$build/campus-device-manager")")
  bare+=("$(shown_after "bare-window" "$build/bench/ui-bench" bare)")
done
ours_start=$(median "${ours[@]}") bare_start=$(median "${bare[@]}")

read -r _ log_s log_stall _ plain_s plain_stall _ full_ms < <("$build/bench/ui-bench" log 10000 2>/dev/null)

# listing 1 000 terminals: the window against the agent alone
list_run() {  # list_run ui|agent ID_BASE -> "SECONDS [STALL]"
  local who=$1 base=$2 line
  coproc WATCH {
    if [ "$who" = ui ]; then
      exec "$build/bench/ui-bench" list 1000 2>/dev/null
    else
      exec "$build/bench/discovery-watch" 1000 60 2>/dev/null
    fi
  }
  local pid=$WATCH_PID in=${WATCH[1]} out=${WATCH[0]}
  read -r -u "$out" line  # ready
  sleep 1
  echo go >&"$in"
  "$build/terminal-sim" --count 1000 --id-base "$base" --ttl 4500 --no-channel --no-adb >/dev/null &
  local sim=$!
  read -r -u "$out" line
  kill -TERM $sim; wait $sim 2>/dev/null || true
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 1.5
  set -- $line
  echo "$3 ${4:-}"
}
read -r ui_s ui_stall < <(list_run ui 00000000000a0000)
read -r agent_s _ < <(list_run agent 00000000000b0000)

printf 'start-up until the main window shows: ours %6s s   bare Qt window %6s s   ratio %s\n' \
  "$ours_start" "$bare_start" "$(ratio "$ours_start" "$bare_start")"
printf '10 000 lines from another thread:     ours %6s s (longest stall %s ms)   plain text area %6s s (longest stall %s ms)   ratio %s\n' \
  "$log_s" "$log_stall" "$plain_s" "$plain_stall" "$(ratio "$log_s" "$plain_s")"
printf 'one write with 100 000 lines shown:   %s ms (display update included)\n' "$full_ms"
printf '1 000 terminals listed:               window %6s s (longest stall %s ms)   agent alone %6s s   ratio %s\n' \
  "$ui_s" "$ui_stall" "$agent_s" "$(ratio "$ui_s" "$agent_s")"
