#!/usr/bin/env bash
# one_step_scenario.sh BUILD_DIR SOURCE_DIR
#
# Two new terminals prepared in one press, on the real program, run in the working
# directory on a desktop of its own inside a private network. The terminals play ones on
# USB cables: the adb tool is connected to each over the network ("plugged"), neither is
# announced until its broadcast service runs. The technician presses "全部准备"; the job's
# window shows a row per terminal until both have rebooted, got the broadcast service and
# arrived in the device list. Found through the accessibility tree. Leaves log.txt,
# sim.out and steps.out (with the job window's texts) behind; exits non-zero at the first
# step that does not happen.
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
. "$source/tests/e2e/scenario_setup.sh"
start_release_server 1

mkfifo sim.in
"$build/terminal-sim" --id-base 0e2e000000000031 --first-address 10.77.0.2 --count 2 \
  --reboot-delay 1 --unannounced < sim.in > sim.out &
sim=$!
exec 3> sim.in
for _ in $(seq 100); do [ "$(grep -c announced sim.out)" -ge 2 ] && break; sleep 0.05; done
step plugged; plug 10.77.0.2 10.77.0.3
start_tool

step main window; "$atspi" wait filler 校园设备管理
for id in 0e2e000000000031 0e2e000000000032; do
  step "not listed $id"; "$atspi" wait 'table cell' "$id" --gone --timeout 1
done
step prepare all; "$atspi" click 'push button' 全部准备
step job window; "$atspi" wait filler 一键准备
for id in 0e2e000000000031 0e2e000000000032; do
  step "listed $id"; "$atspi" wait 'table cell' "$id" --timeout 90
done
step ended
for _ in $(seq 300); do
  "$atspi" text filler 一键准备 | grep -q 已结束： && break
  sleep 0.2
done
"$atspi" text filler 一键准备 >> steps.out
step close; "$atspi" click 'push button' 关闭
"$atspi" wait filler 一键准备 --gone
finish "$tool" "$sim"
