#!/usr/bin/env bash
# The journal shared with a real PostgreSQL server (Debian's, TLS, in a private network
# namespace): 10 000 queued entries sent by the sync worker (shared-sync-bench), against
# psql's COPY of the same rows into a table like the store's (same columns, defaults and
# unique identifier), whole commands with their connection; and the interface's longest
# stall while the worker sends (a stand-in recording an entry every 10 ms, target
# < 100 ms). ROUNDS of each in turn, medians.
#   bench/shared_sync_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 3)
source "$(dirname "$0")/common.sh"
rounds=${2:-3}
entries=10000
enter_private_network

work=$(mktemp -d)
chmod 755 "$work"
server=
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
coproc PG { "$top/tests/peers/postgres_server.sh" "$work/pg" 2>&1; }
server=$PG_PID
read -r line <&"${PG[0]}"
[ "$line" = ready ] || { echo "postgres_server.sh: $line" >&2; exit 1; }
printf '10.77.0.1:5432:campus:campus_admin:%s\n' "$(cat "$work/pg/admin-password")" > pgpass
chmod 600 pgpass
export PGPASSFILE=$work/pgpass
conninfo="host=10.77.0.1 port=5432 dbname=campus user=campus_admin sslmode=verify-full sslrootcert=$work/pg/pg-ca.crt"
psql=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)/psql
columns="uid, time, uuid, cmdb_id, ip, operation, parameters, outcome, message, technician, workstation"

ours=() copy=() stall=()
for ((i = 0; i < rounds; i++)); do
  "$psql" "$conninfo" -qc 'DROP TABLE IF EXISTS journal_copy' 2> /dev/null || true
  "$psql" "$conninfo" -qc 'TRUNCATE journal_entries' 2> /dev/null || true
  read -r s longest sent < <("$build/bench/shared-sync-bench" "$conninfo" $entries rows.csv)
  [ "$sent" -ge $entries ] || { echo "only $sent of $entries entries on the server" >&2; exit 1; }
  ours+=("$s") stall+=("$longest")
  "$psql" "$conninfo" -qc 'CREATE TABLE journal_copy (LIKE journal_entries INCLUDING ALL)'
  start=$(now)
  "$psql" "$conninfo" -qc "\\copy journal_copy ($columns) FROM 'rows.csv' CSV"
  end=$(now)
  copied=$("$psql" "$conninfo" -tAc 'SELECT count(*) FROM journal_copy')
  [ "$copied" = $entries ] || { echo "COPY stored $copied rows" >&2; exit 1; }
  copy+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')")
done
ours_s=$(median "${ours[@]}") copy_s=$(median "${copy[@]}")
printf 'sync of %d queued entries: ours %s s   psql COPY %s s   ratio %s   longest interface stall %s ms (target < 100)\n' \
  $entries "$ours_s" "$copy_s" "$(ratio "$ours_s" "$copy_s")" "$(median "${stall[@]}")"
