# Sourced by the benchmark scripts that take [BUILD_DIR] [ROUNDS]: sets top, build and
# rounds, and offers the helpers they share.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
rounds=${2:-5}

# Runs the calling script again inside a private network namespace (scripts/in-netns
# with the given options), unless it runs there already.
enter_private_network() {
  if [ "${IN_BENCH_NETNS:-}" != "1" ]; then
    IN_BENCH_NETNS=1 exec "$top/scripts/in-netns" "$@" -- "$0" "$build" "$rounds"
  fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
now() { date +%s%N; }
