#!/usr/bin/env bash
# device_window_scenario.sh BUILD_DIR SOURCE_DIR
#
# A technician's round on one terminal, on the real program, run in the working
# directory on a desktop of its own (with-desktop) inside a private network: the
# terminal is double-clicked in the list, its window shows the maker's suggestion and
# the status lines, the campus apps are deployed, the terminal is rebooted, the notice
# is confirmed and the main window is back. Windows, buttons and boxes are found through
# the accessibility tree and clicked with the mouse. Leaves log.txt, sim.out and
# steps.out behind; exits non-zero at the first step that does not happen.
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
. "$source/tests/e2e/scenario_setup.sh"
start_release_server 2
start_window_manager

# the simulated terminal reads nothing on its input: a pipe that stays open
mkfifo sim.in
"$build/terminal-sim" --id-base 0e2e000000000001 --reboot-delay 2 \
  --status '2=1:RabbitMQ未连接' < sim.in > sim.out &
sim=$!
pids+=($sim)  # ended on a failed step too, or it keeps the address's ports
exec 3> sim.in
"$build/campus-device-manager" > tool.out 2>&1 &
tool=$!
pids+=($tool)
entry=0e2e000000000001

step main window; "$atspi" wait filler 校园设备管理
step terminal listed; "$atspi" wait 'table cell' "$entry"
main_window=$(xdotool search --name '^校园设备管理$' | head -1)
placed=$(xdotool getwindowgeometry "$main_window" | grep Position)
step double click; "$atspi" click 'table cell' "$entry" --double
step device window; "$atspi" wait filler 设备管理
step status lines; "$atspi" wait label 'HTTP OK'; "$atspi" wait label 'RabbitMQ未连接'
# the "设备信息" section painted with its texts, not an empty band: its lines hold dark
# pixels on the frame's light ground
step info painted
window=$(xdotool search --name '^设备管理$' | head -1)
import -window "$window" -crop 980x90+10+30 +repage info.png
dark=$(convert info.png -colorspace Gray -threshold 40% -negate -format '%[fx:int(mean*w*h)]' info:)
echo "info: $dark dark pixels" >> steps.out
[ "$dark" -gt 200 ]
step maker; "$atspi" wait label '检测到当前设备厂家为海康威视，建议设备类型选择 [海康威视]'
step main window hidden; "$atspi" wait filler 校园设备管理 --gone
step deploy; "$atspi" click 'push button' 部署
step deployed; "$atspi" wait alert 部署成功 --timeout 60
"$atspi" text alert 部署成功 >> steps.out
"$atspi" click 'push button' 确定
step reboot; "$atspi" click 'push button' 重启设备
step notice; "$atspi" wait alert 提醒 --timeout 30
"$atspi" text alert 提醒 >> steps.out
"$atspi" click 'push button' 确定
step window gone; "$atspi" wait filler 设备管理 --gone
step main window back; "$atspi" wait filler 校园设备管理
# where it was before it stepped back, not where the window manager would put it
sleep 0.5
back=$(xdotool getwindowgeometry "$main_window" | grep Position)
echo "main window: $placed, back: $back" >> steps.out
[ "$placed" = "$back" ]
step terminal back; for _ in $(seq 100); do grep -q returned sim.out && break; sleep 0.1; done
grep -q returned sim.out
finish "$tool" "$sim"
