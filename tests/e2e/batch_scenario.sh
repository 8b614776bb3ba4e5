#!/usr/bin/env bash
# batch_scenario.sh BUILD_DIR SOURCE_DIR
#
# A batch deploy on the real program, in the working directory on a desktop of its own
# inside a private network: three terminals, the release server trickling the hik
# platform's campus app. The rk terminal finishes; the two hik ones are stuck in their
# download. A second instance started in the same working directory says why it cannot
# run and ends (status to "second-status"); then the first gets SIGTERM in the middle of
# the batch and ends in order (status to "status", seconds to "seconds"). The journal's
# entries go to "journal.txt" (operation, address, outcome per line).
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
. "$source/tests/e2e/scenario_setup.sh"
start_release_server 1 hik

# what a run before this one left when it was killed: a batch's packages (in the tool's
# folder, and in the working directory as earlier versions kept them) and a terminal's
# properties file kept for the technician
mkdir -p campus-temp/batch-20260101-000000-000-1/launcher-rk batch-packages-20251212-1 \
  campus-temp/usb-SER1
echo half > campus-temp/batch-20260101-000000-000-1/launcher-rk/launcher.apk
echo props > campus-temp/usb-SER1/build.prop

mkfifo sim.in
"$build/terminal-sim" --id-base 0e2e000000000021 --family dahua < sim.in > sim-rk.out &
pids+=($!)
"$build/terminal-sim" --id-base 0e2e000000000022 --first-address 10.77.0.3 --count 2 \
  --family hik < sim.in > sim-hik.out &
pids+=($!)
exec 3> sim.in
"$build/campus-device-manager" > tool.out 2>&1 &
tool=$!
pids+=($tool)

step main window; "$atspi" wait filler 校园设备管理
for id in 0e2e000000000021 0e2e000000000022 0e2e000000000023; do
  step "listed $id"; "$atspi" wait 'table cell' "$id"
done
step batch; "$atspi" press 'push button' 批量操作
step batch window; "$atspi" wait filler 批量操作
step choose deploy; "$atspi" click 'combo box' 操作; "$atspi" click 'list item' 部署
step makers; "$atspi" wait 'table cell' 大华 --timeout 30
step start; "$atspi" press 'push button' 开始
step rk done; "$atspi" wait 'table cell' 完成 --timeout 60
step hik downloading; "$atspi" wait 'table cell' 下载中 --timeout 30

step second instance
"$build/campus-device-manager" > second.out 2>&1 &
second=$!
"$atspi" wait alert 无法启动
"$atspi" text alert 无法启动 > second-box.txt
kill -TERM $second
set +e
wait $second
echo $? > second-status
set -e

step interrupt
interrupt $tool
/usr/bin/python3 -c '
import sqlite3
for row in sqlite3.connect("journal.sqlite3").execute(
        "SELECT operation, ip, outcome FROM journal ORDER BY id"):
    print(" ".join(row))
' > journal.txt
ls -d campus-temp/* batch-packages-* > leftovers.txt 2>/dev/null || true
step done
