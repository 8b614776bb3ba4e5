#!/usr/bin/env bash
# shared_colleagues.sh PGDIR
#
# Two colleagues' work in the shared record, for demos and screenshots: once a tool has
# made the store's tables on the server postgres_server.sh runs in PGDIR, writes what
# 李老师 (ws-li) and 赵老师 (ws-zhao) did over the last week to terminals A1-1 to A1-6
# (10.77.0.10-15), as their tools would have, and what 李老师's health checks last read
# on A1-11 and A1-12, which are on the roster but not on the network today. Waits at most
# a minute for the tables.
set -euo pipefail
dir=$(cd "$1" && pwd)
psql=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)/psql
port=$(sed -n 's/^port = //p' "$dir/data/postgresql.conf" | tail -1)
run() {
  PGPASSWORD=$(cat "$dir/admin-password") "$psql" -h "$dir" -p "${port:-5432}" \
    -U campus_admin -d campus -tAq "$@"
}
for _ in $(seq 600); do
  [ "$(run -c "SELECT to_regclass('terminal_facts') IS NOT NULL")" = t ] && break
  sleep 0.1
done
run <<'SQL'
INSERT INTO journal_entries (uid, time, uuid, cmdb_id, ip, operation, parameters, outcome,
                             message, technician, workstation)
SELECT md5('colleague-' || i), to_char(now() - (13 - i) * interval '11 hours',
                                       'YYYY-MM-DD HH24:MI:SS'),
       'a10000000000000' || (1 + i % 6), 'A1-' || (1 + i % 6), '10.77.0.' || (10 + i % 6),
       CASE WHEN i % 3 = 0 THEN '重启设备' ELSE '部署' END,
       CASE WHEN i % 3 = 0 THEN '{}' ELSE '{"project":"plavet","channel":"main"}' END,
       CASE WHEN i = 7 THEN '失败' ELSE '成功' END,
       CASE WHEN i = 7 THEN '部署失败：adb install 超时'
            WHEN i % 3 = 0 THEN '设备重启成功' ELSE '已成功部署软件' END,
       CASE WHEN i % 2 = 0 THEN '李老师' ELSE '赵老师' END,
       CASE WHEN i % 2 = 0 THEN 'ws-li' ELSE 'ws-zhao' END
FROM generate_series(1, 12) AS i
ON CONFLICT (uid) DO NOTHING;
SQL
run <<'SQL'
INSERT INTO terminal_facts (uuid, cmdb_id, ip, school, apps, home, read_at, technician,
                            workstation)
VALUES ('a100000000000011', 'A1-11', '10.77.0.20', '实验中学',
        'zor.azevi.cls 2.100(100)，zor.azevi.plavet 90', 'QovanLauncher',
        to_char(now() - interval '3 days', 'YYYY-MM-DD HH24:MI:SS'), '李老师', 'ws-li'),
       ('a100000000000012', 'A1-12', '10.77.0.21', '实验中学', '',
        'com.android.launcher3/.Launcher',
        to_char(now() - interval '5 days', 'YYYY-MM-DD HH24:MI:SS'), '李老师', 'ws-li')
ON CONFLICT (uuid) DO NOTHING;
SQL
