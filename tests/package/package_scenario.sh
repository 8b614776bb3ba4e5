#!/usr/bin/env bash
# package_scenario.sh BUILD_DIR SOURCE_DIR
#
# Builds the Debian package from the build folder (cpack, into out/), writes its file
# list (contents.txt), its control fields (control.txt) and lintian's verdict
# (lintian.txt), unpacks it into root/ (dpkg -x: nothing is installed on the machine) and
# runs its launcher there as a technician would start it from the menu: with a HOME of
# its own (home/), no working directory prepared, one simulated terminal in the private
# network and the system's adb. Once the terminal is listed in the working directory's
# log.txt and its window is up, the run is interrupted (SIGINT); the launcher's exit status goes to "status"
# and where tool/linux/adb leads to "adb.txt". Then once more without an adb tool:
# the box the tool shows goes to "no-adb.txt". Runs in the working directory on a
# desktop of its own (with-desktop); exits non-zero at the first step that fails.
set -euo pipefail
build=$1
source=$2
step() { echo "step: $*" >> steps.out; }

step cpack
cpack --config "$build/CPackConfig.cmake" -B "$PWD/out" > cpack.out 2>&1
deb=$(ls out/*.deb)
basename "$deb" > deb.txt
dpkg-deb -c "$deb" | awk '{ print $1, $2, $NF }' > contents.txt
dpkg-deb -f "$deb" > control.txt
step lintian
lintian --tag-display-limit 0 "$deb" > lintian.txt 2>&1 || true
step unpack
dpkg -x "$deb" root

step terminal
"$build/terminal-sim" --id-base 0e2e00000000000d < /dev/null > sim.out &
sim=$!
trap 'kill $sim 2>/dev/null || true; HOME=$PWD/home adb kill-server >/dev/null 2>&1 || true' EXIT
for _ in $(seq 100); do grep -q announced sim.out && break; sleep 0.05; done

step launcher
mkdir home
export HOME=$PWD/home
unset XDG_DATA_HOME CAMPUS_WORKDIR
root/usr/bin/campus-device-manager > launcher.out 2>&1 &
tool=$!
work=home/.local/share/campus-device-manager
for _ in $(seq 200); do grep -q 'Added' "$work/log.txt" 2>/dev/null && break; sleep 0.1; done
step listed
grep -q 'Added' "$work/log.txt"
readlink -e "$work/tool/linux/adb" > adb.txt || true
# Ctrl+C once the window is there (a background job's SIGINT is ignored until the tool
# takes it over)
"$source/tests/e2e/atspi.py" wait filler 校园设备管理
kill -INT $tool
set +e
wait $tool
echo $? > status
set -e

# On a machine without an adb tool (a PATH with only what the launcher itself needs) the
# tool's own "环境错误" box says where it looked; the working directory comes from
# CAMPUS_WORKDIR.
step without adb
mkdir bin
for tool in sh dirname readlink mkdir ln rm; do ln -s "$(command -v $tool)" bin/$tool; done
CAMPUS_WORKDIR=$PWD/elsewhere PATH=$PWD/bin root/usr/bin/campus-device-manager \
  > launcher2.out 2>&1 &
tool=$!
"$source/tests/e2e/atspi.py" wait alert 环境错误
"$source/tests/e2e/atspi.py" text alert 环境错误 > no-adb.txt
kill -TERM $tool
wait $tool || true

# A launcher that cannot prepare the working directory says so in the tool's own box:
# CAMPUS_WORKDIR naming a file, and no HOME at all.
launch_failure() {  # launch_failure OUT_FILE ENV...
  local out=$1
  shift
  env "$@" root/usr/bin/campus-device-manager > "$out.out" 2>&1 &
  tool=$!
  "$source/tests/e2e/atspi.py" wait alert 无法启动
  "$source/tests/e2e/atspi.py" text alert 无法启动 > "$out"
  kill -TERM $tool
  set +e
  wait $tool
  echo $? >> "$out"
  set -e
}
step launcher failures
echo "not a folder" > a-file
launch_failure workdir-file.txt CAMPUS_WORKDIR=$PWD/a-file
launch_failure no-home.txt -u HOME -u XDG_DATA_HOME -u CAMPUS_WORKDIR

# A relative PATH entry before the system's adb (here "tool/linux", where an earlier run
# left its link): the link goes to the system's adb, never to itself.
step relative path
mkdir -p relative/tool/linux
ln -s "$(command -v adb)" relative/tool/linux/adb
CAMPUS_WORKDIR=$PWD/relative PATH="tool/linux:$PATH" root/usr/bin/campus-device-manager \
  > launcher3.out 2>&1 &
tool=$!
"$source/tests/e2e/atspi.py" wait filler 校园设备管理
readlink relative/tool/linux/adb > relative-adb.txt || true
kill -TERM $tool
wait $tool || true
step done
