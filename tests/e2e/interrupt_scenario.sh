#!/usr/bin/env bash
# interrupt_scenario.sh BUILD_DIR SOURCE_DIR
#
# The real program, run in the working directory on a desktop of its own inside a
# private network, gets SIGTERM while the maker probe's progress dialog is open (the
# terminal accepts ADB connections and never answers). Writes the program's exit status
# to "status".
set -euo pipefail
build=$1
source=$2
atspi=$source/tests/e2e/atspi.py
mkdir -p tool/linux
ln -sfn "$(command -v adb)" tool/linux/adb
export HOME=$PWD
"$build/terminal-sim" --id-base 0e2e000000000002 --adb-fault silent < /dev/null > sim.out &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
"$build/campus-device-manager" > tool.out 2>&1 &
tool=$!
"$atspi" click 'table cell' 0e2e000000000002 --double
"$atspi" wait '*' 检测设备厂家
kill -TERM $tool
set +e
wait $tool
echo $? > status
