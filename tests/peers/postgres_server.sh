#!/usr/bin/env bash
# postgres_server.sh DIR [PORT]
#
# A PostgreSQL server for tests and demos on 10.77.0.1:PORT (5432), in DIR: a test CA
# and a server certificate for 10.77.0.1 (DIR/pg-ca.crt), a cluster made by Debian's
# initdb (PostgreSQL refuses root: run as the system's postgres user by root, as the
# user who is not root in the user namespace where scripts/in-netns made them root, or
# else as whoever runs this), password
# logins only (scram-sha-256) over TLS or the server's own socket in DIR, the
# administrator "campus_admin" with the password in DIR/admin-password (0600), and the
# database "campus". Prints "ready" once it takes connections, then waits; SIGTERM, or
# the end of the process that started it, stops the server ("pg_ctl stop -m fast") and
# ends.
set -euo pipefail
peers=$(cd "$(dirname "$0")" && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
port=${2:-5432}
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
read -r _ _ mapped < /proc/self/uid_map
if [ "$(id -u)" -ne 0 ]; then
  as_postgres() { "$@"; }
elif [ "$mapped" = 4294967295 ]; then
  as_postgres() { runuser -u postgres -- "$@"; }
else
  # root only in a user namespace: an ordinary user in one nested in it (the files stay
  # the real user's)
  as_postgres() { unshare --map-user=1000 --map-group=1000 -- "$@"; }
fi

sh "$peers/make_certs.sh" "$dir" pg
head -c 24 /dev/urandom | base64 | tr -d '/+=' > "$dir/admin-password"
chmod 600 "$dir/admin-password" "$dir/pg.key"
if [ "$(id -u)" -eq 0 ] && [ "$mapped" = 4294967295 ]; then
  chown -R postgres: "$dir"
fi
chmod 755 "$dir"
as_postgres "$bin/initdb" -D "$dir/data" -U campus_admin -A scram-sha-256 \
  --pwfile="$dir/admin-password" -E UTF8 --locale=C.UTF-8 > "$dir/initdb.out"
cat >> "$dir/data/postgresql.conf" <<CONF
listen_addresses = '10.77.0.1'
port = $port
unix_socket_directories = '$dir'
ssl = on
ssl_cert_file = '$dir/pg.crt'
ssl_key_file = '$dir/pg.key'
fsync = off
CONF
cat > "$dir/data/pg_hba.conf" <<HBA
local all all scram-sha-256
hostssl all all 0.0.0.0/0 scram-sha-256
HBA
as_postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w start > /dev/null
stop() { as_postgres "$bin/pg_ctl" -D "$dir/data" -m fast -w stop > /dev/null || true; exit 0; }
trap stop TERM INT
PGPASSWORD=$(cat "$dir/admin-password") "$bin/psql" -h "$dir" -p "$port" -U campus_admin \
  -d postgres -qc 'CREATE DATABASE campus' > /dev/null
echo ready
# a parent that ends without stopping us (a test killed at its time-out) leaves no server
# behind
parent=$PPID
while kill -0 "$parent" 2>/dev/null; do sleep 1 & wait $!; done
stop
