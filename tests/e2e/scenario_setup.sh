# Sourced by the scenarios (after `build`, `source` and `atspi` are set): the working
# directory gets the adb tool at tool/linux/adb and is HOME; `pids` are ended on exit
# (and the adb server with them); `step TEXT` notes a step in steps.out;
# `start_release_server SIZE_MIB [TRICKLE_PLATFORM]` serves the release catalogue on
# 10.77.0.1:8443 and points the tool at it; `finish TOOL_PID SIM_PID` ends the tool and then the simulated
# terminal (which prints its state), each in order, and closes the terminal's input;
# `start_window_manager` starts openbox and waits until it manages the screen;
# `plug ADDRESS...` attaches terminal-sim terminals to the adb tool as if by USB (adb
# connect, its answers in steps.out); `start_tool` starts the program (its pid in `tool`);
# `interrupt TOOL_PID` sends SIGTERM and writes the exit status to "status" and the
# whole seconds it took to "seconds".
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; adb kill-server >/dev/null 2>&1 || true' EXIT
step() { echo "step: $*" >> steps.out; }

mkdir -p tool/linux
ln -sfn "$(command -v adb)" tool/linux/adb
export HOME=$PWD

start_release_server() {  # start_release_server SIZE_MIB [TRICKLE_PLATFORM]
  "$source/tests/peers/release_server.sh" "$PWD/release" "$1" "${2:-}" > release.out 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do grep -q ready release.out 2>/dev/null && break; sleep 0.05; done
  export CAMPUS_CATALOGUE_URL=https://10.77.0.1:8443/archive/assets.txt
  export CAMPUS_CA_BUNDLE=$PWD/release/server-ca.crt
}

# a window manager, as on a technician's desktop: it maps, frames and places the windows
# (managing the screen before the tool's windows come, or it frames them when they are
# already placed)
start_window_manager() {
  openbox > openbox.out 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
}

plug() {
  adb start-server >/dev/null 2>&1
  local address
  for address in "$@"; do adb connect "$address:5555" >> steps.out; done
}

start_tool() {
  "$build/campus-device-manager" > tool.out 2>&1 &
  tool=$!
  pids+=($tool)
}

finish() {
  step end
  kill -TERM "$1"
  wait "$1"
  kill -TERM "$2"
  wait "$2"
  exec 3>&-
  step done
}

interrupt() {
  local started
  started=$(date +%s%N)
  kill -TERM "$1"
  set +e
  wait "$1"
  echo $? > status
  set -e
  echo $(( ($(date +%s%N) - started) / 1000000000 )) > seconds
}
