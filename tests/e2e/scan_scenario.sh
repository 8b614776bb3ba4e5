#!/usr/bin/env bash
# scan_scenario.sh BUILD_DIR SOURCE_DIR
#
# The address range scan on the real program, in the working directory on a desktop of
# its own, the terminals one router away: the technician opens "网段", types the
# classroom network and saves; the scan lists the terminal with its full record and the
# one only ADB answers for; then, with the round still going (a slow rate), SIGTERM ends
# the run in order (status to "status", seconds to "seconds", the progress line's text
# while scanning to "progress.txt").
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
. "$source/tests/e2e/scenario_setup.sh"
# a /22 at 20 addresses a second: the round lasts far longer than the scenario
export CAMPUS_SCAN_RATE=20

nsenter "--net=$CAMPUS_FAR_NETNS" "$build/terminal-sim" --id-base 0e2e000000000031 \
  --first-address 10.78.0.2 --school S0600 --cmdb-prefix F- < /dev/null > sim-full.out &
pids+=($!)
nsenter "--net=$CAMPUS_FAR_NETNS" "$build/terminal-sim" --id-base 0e2e000000000032 \
  --first-address 10.78.0.3 --ignore-off-link-queries < /dev/null > sim-adb.out &
pids+=($!)
"$build/campus-device-manager" > tool.out 2>&1 &
tool=$!
pids+=($tool)

step main window; "$atspi" wait filler 校园设备管理
step ranges; "$atspi" press 'push button' 网段
step editor; "$atspi" wait '*' 网段列表
"$atspi" click text 网段列表
xdotool type --delay 20 '10.78.0.0/22 S0600'
step save; "$atspi" press 'push button' 保存
step "listed full"; "$atspi" wait 'table cell' 0e2e000000000031 --timeout 30
step "listed adb"; "$atspi" wait 'table cell' '序列号 SIM00000032' --timeout 30
"$atspi" text label 扫描进度 > progress.txt

step interrupt
interrupt $tool
step done
