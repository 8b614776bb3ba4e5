#!/usr/bin/env bash
# Discovery benchmark: the time from a terminal-sim of N terminals starting until all N
# are listed, for our agent (discovery-watch, logging as the tool does) and for
# python3-zeroconf's browser resolving the same N, measured in turn in the same run.
# Beside our agent's time, the floor of the same run: when the packet announcing the
# N-th terminal arrived (heard on a socket of its own in the same process), and how long
# after it the last terminal was listed (target: within 50 ms at 1 000 terminals).
# Runs inside a private network namespace; prints each figure and the ratio.
#   bench/discovery_bench.sh [BUILD_DIR] [N...]     (default: build/release, 100 1000)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000)
rounds=${ROUNDS:-3}

if [ "${IN_BENCH_NETNS:-}" != "1" ]; then
  IN_BENCH_NETNS=1 exec "$top/scripts/in-netns" "$0" "$build" "${sizes[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# one run: start the browser, let it settle, say go and start the terminals at once
run() {  # run ours|zeroconf N ID_BASE -> seconds (ours: seconds and the floor's)
  local who=$1 n=$2 base=$3 result
  coproc WATCH {
    if [ "$who" = ours ]; then
      exec "$build/bench/discovery-watch" "$n" 30 2>/dev/null
    else
      exec /usr/bin/python3 "$top/tests/peers/zc_browse.py" --count "$n" --seconds 30 --wait-go --quiet
    fi
  }
  local pid=$WATCH_PID in=${WATCH[1]} out=${WATCH[0]}
  read -r -u "$out" line  # ready
  sleep 1
  echo go >&"$in"
  "$build/terminal-sim" --count "$n" --id-base "$base" --ttl 4500 --no-channel >/dev/null &
  local sim=$!
  read -r -u "$out" line
  kill -TERM $sim; wait $sim 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 1.5  # let the goodbyes pass
  set -- $line
  if [ "$1" = listed ] || [ "$1" = done ] && [ "$2" -ge "$n" ]; then
    echo "$3 ${4:-}"
  else
    echo "failed($line)"
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-6s %-28s %-24s %-26s %-28s %s\n' N "campus agent (s)" "last packet (floor, s)" \
  "listed after the floor (ms)" "python3-zeroconf (s)" "ratio agent/zeroconf"
base=1
for n in "${sizes[@]}"; do
  ours=() floors=() lags=() theirs=()
  for ((r = 0; r < rounds; r++)); do
    read -r listed floor < <(run ours "$n" "$(printf '%012x%04x' $base 0)"); base=$((base + 1))
    ours+=("$listed") floors+=("$floor")
    lags+=("$(awk -v a="$listed" -v b="$floor" 'BEGIN { if (b >= 0) printf "%.1f", (a - b) * 1000; else print "-" }')")
    theirs+=("$(run zeroconf "$n" "$(printf '%012x%04x' $base 0)")"); base=$((base + 1))
  done
  o=$(median "${ours[@]}") f=$(median "${floors[@]}") l=$(median "${lags[@]}") t=$(median "${theirs[@]}")
  printf '%-6s %-28s %-24s %-26s %-28s %s\n' "$n" "$o [${ours[*]}]" "$f" "$l [${lags[*]}]" \
    "$t [${theirs[*]}]" \
    "$(awk -v a="$o" -v b="$t" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
done
