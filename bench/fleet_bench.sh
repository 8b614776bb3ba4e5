#!/usr/bin/env bash
# The interface with a school district's worth of records (offscreen Qt, no network):
#  1. a roster of N terminals imported into the main window: the import's time and the
#     interface's longest stall meanwhile; a terminal on it arriving or leaving, against
#     the same with no roster; a keystroke in the filter, against Qt's stock filter
#     (QSortFilterProxyModel over a QStandardItemModel of the same rows);
#  2. a journal of N entries: opening its window and a keystroke in its filter, against
#     the journal's own page and count queries alone.
#   bench/fleet_bench.sh [BUILD_DIR] [ROUNDS] [ROSTER_N] [JOURNAL_N]
#   (build/release 3 50000 100000: the largest roster the tool takes)
source "$(dirname "$0")/common.sh"
roster_count=${3:-50000}
journal_count=${4:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p tool/linux
printf '#!/bin/sh\necho "List of devices attached"\n' > tool/linux/adb
chmod +x tool/linux/adb
export QT_QPA_PLATFORM=offscreen HOME=$work

declare -a import_s import_stall event event_bare key key_stock open key_journal query
for ((i = 0; i < rounds; i++)); do
  rm -f journal.sqlite3 roster.csv
  read -r _ a b _ c d _ e f < <("$build/bench/fleet-bench" roster "$roster_count" 2>/dev/null)
  import_s+=("$a") import_stall+=("$b") event+=("$c") event_bare+=("$d") key+=("$e") key_stock+=("$f")
  rm -f journal.sqlite3
  read -r _ g h k < <("$build/bench/fleet-bench" journal "$journal_count" 2>/dev/null)
  open+=("$g") key_journal+=("$h") query+=("$k")
done
m() { median "$@"; }
printf 'roster of %s terminals imported:      %6s s, longest interface stall %s ms\n' \
  "$roster_count" "$(m "${import_s[@]}")" "$(m "${import_stall[@]}")"
printf 'a terminal on it arriving or leaving: %6s ms   without a roster %6s ms   ratio %s\n' \
  "$(m "${event[@]}")" "$(m "${event_bare[@]}")" "$(ratio "$(m "${event[@]}")" "$(m "${event_bare[@]}")")"
printf 'a keystroke in the table filter:      %6s ms   Qt stock filter  %6s ms   ratio %s\n' \
  "$(m "${key[@]}")" "$(m "${key_stock[@]}")" "$(ratio "$(m "${key[@]}")" "$(m "${key_stock[@]}")")"
printf 'journal of %s entries opened:        %6s ms\n' "$journal_count" "$(m "${open[@]}")"
printf 'a keystroke in the journal filter:    %6s ms   its queries alone %6s ms   ratio %s\n' \
  "$(m "${key_journal[@]}")" "$(m "${query[@]}")" "$(ratio "$(m "${key_journal[@]}")" "$(m "${query[@]}")")"
