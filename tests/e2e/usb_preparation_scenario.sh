#!/usr/bin/env bash
# usb_preparation_scenario.sh BUILD_DIR SOURCE_DIR
#
# A new terminal prepared with the main window's buttons, on the real program, run in
# the working directory on a desktop of its own (with-desktop) inside a private
# network. The terminal plays the one on the USB cable: the adb tool is connected to it
# over the network, it is not announced until its broadcast service runs, and its am
# knows no start-foreground-service. The technician installs the broadcast service (the
# terminal then shows in the device list), starts it again by hand, enables network ADB
# (the terminal reboots), opens the Ethernet settings and verifies the address typed
# into the input dialog. Buttons and boxes are found through the accessibility tree and
# clicked with the mouse. Leaves log.txt, sim.out and steps.out behind; exits non-zero at
# the first step that does not happen.
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
. "$source/tests/e2e/scenario_setup.sh"
# confirm BOX: waits for the box, keeps its texts and confirms it
confirm() {
  "$atspi" wait alert "$1" --timeout 60
  "$atspi" text alert "$1" >> steps.out
  "$atspi" click 'push button' 确定
  "$atspi" wait alert "$1" --gone
}
start_release_server 1

mkfifo sim.in
"$build/terminal-sim" --id-base 0e2e000000000005 --reboot-delay 1 --unannounced \
  --no-foreground-start < sim.in > sim.out &
sim=$!
exec 3> sim.in
for _ in $(seq 100); do grep -q announced sim.out && break; sleep 0.05; done
plug 10.77.0.2
start_tool
entry=0e2e000000000005

step main window; "$atspi" wait filler 校园设备管理
step target chosen; "$atspi" wait 'combo box' 10.77.0.2:5555
step not listed; "$atspi" wait 'table cell' "$entry" --gone --timeout 1
step install; "$atspi" click 'push button' 安装服务广播程序
confirm 安装成功
step listed; "$atspi" wait 'table cell' "$entry" --timeout 30
step launch; "$atspi" click 'push button' 启动服务广播程序
confirm 启动成功
step enable; "$atspi" click 'push button' 开启远程adb
confirm 远程成功
step rebooted; for _ in $(seq 100); do grep -q returned sim.out && break; sleep 0.1; done
grep -q returned sim.out
# the adb tool takes the rebooted terminal back in its own time; so would a cable
for _ in $(seq 100); do adb devices | grep -q $'10.77.0.2:5555\tdevice' && break; sleep 0.2; done
step ethernet; "$atspi" click 'push button' 配置以太网静态IP
confirm 跳转成功
step verify; "$atspi" click 'push button' 远程adb测试
"$atspi" wait 'push button' 取消
xdotool type --delay 20 10.77.0.2
xdotool key Return
confirm 验证成功
finish "$tool" "$sim"
