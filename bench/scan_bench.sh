#!/usr/bin/env bash
# Address range scan benchmark, in a private network with the terminals one router away
# (scripts/in-netns --far): the main window scanning the ranges as "保存" in "网段" starts
# it (ui-bench scan, offscreen), against Debian's nmap finding the same open ADB ports
# (nmap -n -Pn -p 5555 --open, same range), ROUNDS each in turn, medians:
#   /24 with 50 terminals and /22 with 200 terminals whose responders answer a direct
#   query, and the /22 again with responders that ignore queries from off the link (the
#   ADB probe finds them);
# for each: seconds until every terminal is listed (nmap: until it has reported), the
# ratio, the interface's longest stall, the round's length, and the probe rate counted at
# the router (tcpdump on its side of the workstation's link: the most addresses first
# probed within any one second, against the stated rate CAMPUS_SCAN_RATE, 500 unless
# set). Then the memory of a whole round over a /16 of empty addresses (about three
# minutes: every address waits out its query and its ADB probe): the tool's resident
# growth against the stated bound, and nmap's peak for the same /16 (--min-rate 5000
# --max-retries 0). PARTS=times or PARTS=memory runs one part only.
#   bench/scan_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${2:-3}
rate=${CAMPUS_SCAN_RATE:-500}
# growth a /16 round may cost the tool at most (what the scanner keeps is per range and
# per terminal found, not per address)
bound_mb=16

if [ "${IN_BENCH_NETNS:-}" != "1" ]; then
  far=()
  for i in $(seq 2 51); do far+=(--far "10.81.0.$i/24"); done
  for k in 0 1 2 3; do for i in $(seq 2 51); do far+=(--far "10.80.$k.$i/22"); done; done
  far+=(--far "10.90.255.254/16")
  IN_BENCH_NETNS=1 exec "$top/scripts/in-netns" "${far[@]}" -- "$0" "$build" "$rounds"
fi
source "$top/bench/common.sh" "$build" "$rounds"

work=$(mktemp -d)
export HOME=$work QT_QPA_PLATFORM=offscreen CAMPUS_SCAN_INTERVAL=0 CAMPUS_SCAN_RATE=$rate
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; adb kill-server >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p tool/linux && ln -s "$(command -v adb)" tool/linux/adb
adb start-server >/dev/null 2>&1
in_far=(nsenter "--net=$CAMPUS_FAR_NETNS")
in_router=(nsenter "--net=$CAMPUS_ROUTER_NETNS")

sims=()
start_terminals() {  # start_terminals FIRST_ADDRESS... (50 each) -- SIM OPTIONS
  local firsts=() base
  while [ "$1" != -- ]; do firsts+=("$1"); shift; done
  shift
  for first in "${firsts[@]}"; do
    base=$(printf '%012x%04x' "$RANDOM$RANDOM" 0)
    "${in_far[@]}" "$build/terminal-sim" --count 50 --first-address "$first" --id-base "$base" \
      --no-channel --no-goodbye "$@" </dev/null >"sim-$first.out" 2>&1 &
    sims+=($!)
  done
  for first in "${firsts[@]}"; do
    until grep -q announced "sim-$first.out"; do sleep 0.1; done
  done
}
stop_terminals() {
  kill "${sims[@]}" 2>/dev/null || true
  wait "${sims[@]}" 2>/dev/null || true
  sims=()
}

# the most addresses first probed within one second, from a capture at the router
peak_rate() {  # peak_rate CAPTURE
  tcpdump -r "$1" -nn -tt 2>/dev/null | awk '
    { split($5, d, "."); a = d[1] "." d[2] "." d[3] "." d[4]
      if (!(a in seen)) { seen[a] = 1; t[n++] = $1 } }
    END { best = 0; j = 0
          for (i = 0; i < n; i++) { while (t[i] - t[j] >= 1) j++; if (i - j + 1 > best) best = i - j + 1 }
          print best }'
}

ours() {  # ours N RANGE -> "SECONDS STALL_MS ROUND_SECONDS PEAK_RATE"
  local n=$1 range=$2 line capture=$work/capture.pcap
  rm -f ranges.txt log.txt
  echo "$range" >bench-ranges.txt
  "${in_router[@]}" tcpdump -i vr1 -nn -q -w "$capture" \
    'src host 10.76.0.1 and (udp dst port 5353 or (tcp dst port 5555 and tcp[tcpflags] & (tcp-syn|tcp-ack) == tcp-syn))' \
    >/dev/null 2>&1 &
  local dump=$!
  sleep 1
  coproc SCAN { exec "$build/bench/ui-bench" scan "$n" bench-ranges.txt 2>/dev/null; }
  local pid=$SCAN_PID in=${SCAN[1]} out=${SCAN[0]}
  read -r -u "$out" line  # ready
  echo go >&"$in"
  read -r -u "$out" line
  wait "$pid" 2>/dev/null || true
  sleep 0.5
  kill -INT $dump
  wait $dump 2>/dev/null || true
  set -- $line
  if [ "$1" = listed ]; then
    echo "$3 $4 $5 $(peak_rate "$capture")"
  else
    echo "failed($line) - - -"
  fi
}

theirs() {  # theirs N RANGE -> seconds, or failed(found)
  local n=$1 range=$2 start end found
  start=$(now)
  found=$(nmap -n -Pn -p 5555 --open -oG - "$range" 2>/dev/null | grep -c '5555/open' || true)
  end=$(now)
  if [ "$found" -ge "$n" ]; then
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
  else
    echo "failed($found)"
  fi
}

printf '%-24s %-22s %-22s %-6s %-10s %-10s %s\n' "range" "campus scan (s)" "nmap (s)" \
  "ratio" "stall ms" "round (s)" "peak addresses/s at the router (stated $rate)"
scenario() {  # scenario TITLE N RANGE
  local title=$1 n=$2 range=$3 o t
  local mine=() peer=() stalls=() round_s=() peaks=()
  for ((r = 0; r < rounds; r++)); do
    read -r o stall round peak < <(ours "$n" "$range")
    mine+=("$o") stalls+=("$stall") round_s+=("$round") peaks+=("$peak")
    peer+=("$(theirs "$n" "$range")")
  done
  o=$(median "${mine[@]}") t=$(median "${peer[@]}")
  printf '%-24s %-22s %-22s %-6s %-10s %-10s %s\n' "$title" "$o [${mine[*]}]" \
    "$t [${peer[*]}]" "$(ratio "$o" "$t")" "$(printf '%s\n' "${stalls[@]}" | sort -g | tail -1)" \
    "$(median "${round_s[@]}")" "$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)"
}

parts=${PARTS:-times memory}
if [[ $parts == *times* ]]; then
start_terminals 10.81.0.2 -- --family hik
scenario "/24, 50, direct query" 50 10.81.0.0/24
stop_terminals
start_terminals 10.80.0.2 10.80.1.2 10.80.2.2 10.80.3.2 -- --family hik
scenario "/22, 200, direct query" 200 10.80.0.0/22
stop_terminals
start_terminals 10.80.0.2 10.80.1.2 10.80.2.2 10.80.3.2 -- --family hik --ignore-off-link-queries
scenario "/22, 200, ADB only" 200 10.80.0.0/22
stop_terminals
fi
[[ $parts == *memory* ]] || exit 0

# memory: a /16 with nobody in it
echo "10.90.0.0/16" >bench-ranges.txt
rm -f ranges.txt
coproc SCAN { exec "$build/bench/ui-bench" scan 0 bench-ranges.txt 2>/dev/null; }
read -r -u "${SCAN[0]}" line
echo go >&"${SCAN[1]}"
read -r -u "${SCAN[0]}" line
read -r -u "${SCAN[0]}" _ ready_kb peak_kb
wait "$SCAN_PID" 2>/dev/null || true
set -- $line
nmap_kb=$(python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
  nmap -n -Pn -p 5555 --open --min-rate 5000 --max-retries 0 10.90.0.0/16)
growth_mb=$(awk -v a="$ready_kb" -v b="$peak_kb" 'BEGIN { printf "%.1f", (b - a) / 1024 }')
echo
echo "/16 of 65 534 empty addresses at $rate/s: round $5 s, $6 probed"
echo "  campus scan: resident $((ready_kb / 1024)) MiB before, peak $((peak_kb / 1024)) MiB:" \
  "growth $growth_mb MiB (bound $bound_mb MiB:" \
  "$(awk -v g="$growth_mb" -v b=$bound_mb 'BEGIN { print (g <= b) ? "held" : "EXCEEDED" }'))"
echo "  nmap peak resident: $((nmap_kb / 1024)) MiB; growth/nmap peak:" \
  "$(ratio "$growth_mb" "$(awk -v k="$nmap_kb" 'BEGIN { printf "%.3f", k / 1024 }')")"
