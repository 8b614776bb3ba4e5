#!/usr/bin/env bash
# fleet_view_scenario.sh BUILD_DIR SOURCE_DIR
#
# The fleet view on the real program, under a window manager, in the working directory on
# a desktop of its own inside a private network, with three terminals: opened from the
# main window, its rows and the main window's are written down ("main-rows.txt",
# "fleet-rows.txt", "counts.txt"); filtered to one terminal, its "批量操作" opens the
# batch window for that one ("batch-rows.txt"); a double click opens the terminal's
# device window, closed again by the window manager; the view is set to open at start,
# moved and resized ("geometry-before.txt"), and the tool ended; started again, the view
# opens by itself where it was ("geometry-after.txt"; the first run's log in
# "log-first.txt"). Exits non-zero at the first step
# that does not happen.
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
. "$source/tests/e2e/scenario_setup.sh"

start_window_manager

mkfifo sim.in
"$build/terminal-sim" --id-base 0e2e0000000000f1 --count 3 < sim.in > sim.out &
sim=$!
pids+=($sim)
exec 3> sim.in

window_id() { xdotool search --onlyvisible --name "^$1\$" | tail -1; }
# the terminals' identifiers a window's table shows, one a line, sorted
rows() { "$atspi" text '*' "$1" | grep -o '0e2e0000000000f[0-9a-f]' | sort -u; }
geometry() {  # where the window titled $1 is and how large: "X Y W H"
  xdotool getwindowgeometry --shell "$(window_id "$1")" |
    awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

start_tool
step main window; "$atspi" wait filler 校园设备管理
for id in 0e2e0000000000f1 0e2e0000000000f2 0e2e0000000000f3; do
  step "listed $id"; "$atspi" wait 'table cell' "$id" --window 校园设备管理
done

step open the fleet view; "$atspi" press 'push button' 设备总览 --window 校园设备管理
"$atspi" wait filler 设备总览
for id in 0e2e0000000000f1 0e2e0000000000f2 0e2e0000000000f3; do
  step "in the view $id"; "$atspi" wait 'table cell' "$id" --window 设备总览
done
rows 设备列表 > main-rows.txt
rows 设备总览列表 > fleet-rows.txt
"$atspi" text filler 设备总览 | grep -E '^(已发现|名单中未发现|不在名单|需更新|状态异常) [0-9]+$' > counts.txt

step filter; xdotool windowactivate --sync "$(window_id 设备总览)"
"$atspi" click text 筛选 --window 设备总览
xdotool type 10.77.0.3
"$atspi" wait 'table cell' 0e2e0000000000f1 --window 设备总览 --gone
step batch from the view; "$atspi" press 'push button' 批量操作 --window 设备总览
"$atspi" wait filler 批量操作
rows 批量操作设备列表 > batch-rows.txt
"$atspi" press 'push button' 关闭 --window 批量操作
"$atspi" wait filler 批量操作 --gone
xdotool windowactivate --sync "$(window_id 设备总览)"
"$atspi" click text 筛选 --window 设备总览
xdotool key ctrl+a BackSpace

step device window; "$atspi" click 'table cell' 0e2e0000000000f2 --double --window 设备总览
"$atspi" wait filler 设备管理
"$atspi" wait '*' 请稍候 --gone --timeout 30
xdotool windowactivate --sync "$(window_id 设备管理)" key alt+F4
"$atspi" wait filler 设备管理 --gone

step keep the view; xdotool windowactivate --sync "$(window_id 设备总览)"
"$atspi" click 'check box' 启动时打开设备总览 --window 设备总览
xdotool windowsize --sync "$(window_id 设备总览)" 900 500
xdotool windowmove --sync "$(window_id 设备总览)" 120 90
sleep 0.5
geometry 设备总览 > geometry-before.txt
step end; kill -TERM "$tool"; wait "$tool"
cp log.txt log-first.txt  # the next start empties it

step start again; start_tool
"$atspi" wait filler 校园设备管理
step opened at start; "$atspi" wait filler 设备总览
sleep 0.5
geometry 设备总览 > geometry-after.txt
finish "$tool" "$sim"
