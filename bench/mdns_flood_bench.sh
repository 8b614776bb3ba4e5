#!/usr/bin/env bash
# mDNS under a flood: 100 terminal-sim terminals announce while a stranger sends 100 000
# hostile responses (new instance names with long TXT records and many addresses, from
# off-link sources, from another port, and from one on-link host), against the same
# 100 terminals on a quiet network; ROUNDS each in turn, medians. Figures: the time
# until all 100 are listed (ratio flood/quiet) and the agent's peak resident growth
# (discovery-watch, logging as the tool does), which the cache's limits keep flat.
#   bench/mdns_flood_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 3)
source "$(dirname "$0")/common.sh"
rounds=${2:-3}
enter_private_network

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 100 000 packets: 40 000 from off-link senders, 20 000 from port 5354, 40 000 new names
# from one on-link host; TXT records of 4-8 KB, 20-40 addresses per host
flood='[
  {"instance": "far", "src": "198.51.100.7", "count": 20000, "txt_size": 8000, "addresses": 20, "pace": 20},
  {"instance": "away", "src": "203.0.113.9", "count": 20000, "txt_size": 4000, "addresses": 40, "pace": 20},
  {"instance": "port", "src": "10.77.0.6", "sport": 5354, "count": 20000, "txt_size": 8000, "pace": 20},
  {"instance": "near", "src": "10.77.0.6", "count": 40000, "txt_size": 4000, "addresses": 40, "pace": 20}
]'

run() {  # run quiet|flood ID_BASE -> "SECONDS GROWTH_MB"
  local how=$1 base=$2 line memory
  coproc WATCH { exec "$build/bench/discovery-watch" 100 120 hold 2>/dev/null; }
  local pid=$WATCH_PID in=${WATCH[1]} out=${WATCH[0]}
  read -r -u "$out" line  # ready
  sleep 1
  local sender=
  if [ "$how" = flood ]; then
    # the terminals come while the flood is at full speed
    /usr/bin/python3 "$top/tests/peers/mdns_send.py" "$flood" >/dev/null 2>sender.err &
    sender=$!
    sleep 1
  fi
  echo go >&"$in"
  "$build/terminal-sim" --count 100 --id-base "$base" --ttl 4500 --no-channel --no-adb >/dev/null &
  local sim=$!
  read -r -u "$out" line
  [ -z "$sender" ] || kill -0 "$sender" 2>/dev/null || line="flood ended before the listing: $line"
  [ -z "$sender" ] || wait "$sender" || line="flood sender failed: $(tail -n 1 sender.err)"
  echo report >&"$in"
  read -r -u "$out" memory
  kill -TERM $sim; wait $sim 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 1.5
  set -- $line
  local seconds=$3 listed=$2
  [ "$1" = listed ] && [ "$listed" -ge 100 ] || seconds="failed($line)"
  set -- $memory
  echo "$seconds $(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.1f", (b - a) / 1024 }')"
}

quiet=() flooded=() growth=()
base=1
for ((r = 0; r < rounds; r++)); do
  read -r s _ < <(run quiet "$(printf '%012x%04x' $((0xf100 + base)) 0)"); base=$((base + 1))
  quiet+=("$s")
  read -r s g < <(run flood "$(printf '%012x%04x' $((0xf100 + base)) 0)"); base=$((base + 1))
  flooded+=("$s") growth+=("$g")
done
q=$(median "${quiet[@]}") f=$(median "${flooded[@]}")
printf '100 terminals listed: quiet %s s [%s]   under 100 000 hostile packets %s s [%s]   ratio %s\n' \
  "$q" "${quiet[*]}" "$f" "${flooded[*]}" "$(ratio "$f" "$q")"
printf 'peak resident growth of the agent under the flood: %s MB [%s]\n' \
  "$(median "${growth[@]}")" "${growth[*]}"
