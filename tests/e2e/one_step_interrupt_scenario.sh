#!/usr/bin/env bash
# one_step_interrupt_scenario.sh BUILD_DIR SOURCE_DIR
#
# The real program, run in the working directory on a desktop of its own inside a private
# network, gets SIGTERM while "全部准备" waits for a rebooting terminal (it stays away for a
# minute) to come back on USB. Writes the exit status to "status", the seconds it took to
# "seconds" and the journal's entries to "journal.txt" (operation, serial number in its
# parameters, outcome per line).
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
. "$source/tests/e2e/scenario_setup.sh"

mkfifo sim.in
"$build/terminal-sim" --id-base 0e2e000000000041 --reboot-delay 60 --unannounced \
  < sim.in > sim.out &
sim=$!
pids+=($sim)
exec 3> sim.in
for _ in $(seq 100); do grep -q announced sim.out && break; sleep 0.05; done
plug 10.77.0.2
start_tool

step main window; "$atspi" wait filler 校园设备管理
step prepare all; "$atspi" click 'push button' 全部准备
step awaiting; "$atspi" wait 'table cell' 等待USB重新连接 --timeout 30
step interrupt
interrupt $tool
/usr/bin/python3 -c '
import json, sqlite3
for operation, parameters, outcome in sqlite3.connect("journal.sqlite3").execute(
        "SELECT operation, parameters, outcome FROM journal ORDER BY id"):
    print(operation, json.loads(parameters)["serial"], outcome)
' > journal.txt
step done
