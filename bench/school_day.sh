#!/usr/bin/env bash
# A school day at full scale, on the real program, measured end to end.
#
# The school is bench/school.sh's: 400 terminal-sim terminals in four classroom networks
# one router away (one of them behind a poor bridge), five on the workstation's own
# link, a roster of 410.
#
# The day, through the program's accessibility tree (bench/school_day_drive.py) on a
# 1366 × 768 desktop, from a start with the ranges saved and the package cache empty:
# the scan, the roster of 410 (ten absent) imported, a health check of all, the deploy
# with each terminal's reboot and verification that its window then offers, the journal
# exported.
#
# It prints the wall time from the program's start to the journal's export, the ideal
# for the same links (the scan of the ranges at the tool's pace, one download of each
# package over the uplink, the pushes each classroom needs at its link's rate (the
# slowest classroom, or the uplink carrying them all, whichever takes longer), the
# slowest install, one reboot, the 10 s for which the campus launcher must then hold
# HOME), their ratio, the presses and typed fields, the
# interface's longest stall (a question every 20 ms through the accessibility bus, which its interface thread answers), the program's peak
# resident memory, the rows whose outcome disagrees with the terminal's own record and
# the journal's entries lost or doubled.
#   bench/school_day.sh [BUILD_DIR]   (build/release)
# With SCHOOL_DAY_KEEP=DIR the working directory (log.txt, the journal, the terminals'
# records) is copied to DIR at the end.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/school.sh"

school_enter
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true
  adb kill-server >/dev/null 2>&1 || true
  [ -n "${SCHOOL_DAY_KEEP:-}" ] && rm -rf "$SCHOOL_DAY_KEEP" && cp -a "$work" "$SCHOOL_DAY_KEEP"
  rm -rf "$work"' EXIT
school_start

# the day, on a laptop's desktop
{ school_desktop; cat; } > day.sh <<EOF
started=\$(date +%s%N)
"$build/campus-device-manager" > tool.out 2>&1 &
tool=\$!
/usr/bin/python3 "$top/bench/ui_ping.py" campus-device-manager 校园设备管理 > ui-ping.out 2>&1 &
ping=\$!
set +e
/usr/bin/python3 "$top/bench/school_day_drive.py" "$work/roster.csv" "$work/journal.csv" \
  "$work/day.json"
echo \$? > drive-status
set -e
echo \$(( (\$(date +%s%N) - started) / 1000000 )) > wall-ms
grep VmHWM /proc/\$tool/status | awk '{print \$2}' > peak-kib
kill -TERM \$ping; wait \$ping || true
kill -TERM \$tool; wait \$tool || true
kill %1 2>/dev/null || true
EOF
CAMPUS_DESKTOP_SCREEN=1366x768 "$top/tests/e2e/with-desktop" bash day.sh
school_stop_terminals

/usr/bin/python3 - "$work" "$package_mib" "$reboot_s" "$install_speed" <<'EOF'
import csv, glob, json, os, sys
work, package_mib, reboot_s, install_speed = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
day = json.load(open(os.path.join(work, "day.json"), encoding="utf-8"))
states, address = {}, {}
for path in glob.glob(os.path.join(work, "sim-*.out")):
    for line in open(path, encoding="utf-8", errors="replace"):
        words = line.split(" ", 2)
        if words[0] == "terminal" and len(words) == 3:
            address[words[1]] = words[2].strip()
        elif words[0] == "state" and len(words) == 3:
            states[words[1]] = json.loads(words[2])
LAUNCHER, APP = "ved.adado.diravidi", "zor.azevi.plavet"
def newest(state):
    codes = state["version_codes"]
    return codes.get(APP) == 100 and codes.get(LAUNCHER, 0) >= 100 and LAUNCHER in state["packages"]
def held(state):
    return state["home"].startswith(LAUNCHER + "/")
entries = {}
journal = os.path.join(work, "journal.csv")
rows = list(csv.DictReader(open(journal, encoding="utf-8-sig"))) if os.path.exists(journal) else []
# a terminal's entries: under its identifier, or its address (a terminal first listed by
# ADB alone is journalled as "adb:<address>" until its record arrives)
for row in rows:
    entries.setdefault((row["IP地址"], row["操作"]), []).append(row)
disagree, lost, doubled, unfinished = [], [], 0, []
for uuid, state in states.items():
    ok = newest(state) and held(state) and state["reboots"] >= 1
    if not ok:
        unfinished.append(uuid)
    for operation in ("健康检查", "部署", "重启并验证"):
        found = entries.get((address.get(uuid), operation), [])
        if len(found) > 1:
            doubled += len(found) - 1
        if operation in ("健康检查", "重启并验证") and not found:
            lost.append((uuid, address.get(uuid), operation))
        for entry in found:
            success = entry["结果"] == "成功"
            truth = {"部署": newest(state), "重启并验证": state["reboots"] >= 1 and held(state),
                     "健康检查": True}[operation]
            if success != truth and operation != "健康检查":
                disagree.append((uuid, address.get(uuid), operation, entry["结果"], entry["信息"][:80]))
# the ideal for these links
rooms = {"10.81.1.": 100e6, "10.81.2.": 100e6, "10.81.3.": 100e6, "10.81.4.": 20e6}
package = package_mib * 1024 * 1024
# what each classroom needed that morning: its terminals of the older app (those
# switched off later too: the tool could not know they would go)
needing = {prefix: 0 for prefix in rooms}
for path in glob.glob(os.path.join(work, "sim-*.out")):
    kind = os.path.basename(path)[4:-4]
    if kind[0] in "1234" and kind[-1] in "ACE":
        needing["10.81." + kind[0] + "."] += {"A": 55, "C": 8, "E": 3}[kind[-1]]
addresses = 4 * 254
scan = addresses / 500
download = 2 * package * 8 / 1e9
push = max([needing[p] * 2 * package * 8 / rooms[p] for p in rooms] +
           [sum(needing.values()) * 2 * package * 8 / 1e9])
install = 2 * (0.5 + package_mib / install_speed)
hold = 10  # HOME held for a while after the reboot, as the verification asks
ideal = scan + download + push + install + reboot_s + hold
wall = int(open(os.path.join(work, "wall-ms")).read()) / 1000
peak = int(open(os.path.join(work, "peak-kib")).read() or 0) / 1024
ping = open(os.path.join(work, "ui-ping.out")).read().strip()
print("school day: " + ("finished" if "error" not in day else "stopped: " + day["error"]))
print("  phases (s from start): " + ", ".join(f"{k} {v}" for k, v in day["phases"].items()))
for name in ("health", "deploy_path", "deploy", "reboot"):
    if day.get(name):
        print(f"  {name}: {day[name]}")
print(f"  wall time {wall:.0f} s; ideal {ideal:.0f} s (scan {scan:.1f} + download {download:.2f}"
      f" + pushes {push:.0f} + install {install:.1f} + reboot {reboot_s:.0f} + HOME held"
      f" {hold}); ratio "
      f"{wall / ideal:.2f} (target 1.2)")
print(f"  presses {day['presses']}, typed fields {day['typed']} (target 10 presses)")
print(f"  interface: {ping} (target < 100 ms)")
print(f"  peak resident memory {peak:.0f} MiB (target 300)")
adb_only = sum(1 for row in rows if row["设备标识"].startswith("adb:"))
print(f"  rows disagreeing with the terminal: {len(disagree)}; journal entries lost {len(lost)},"
      f" doubled {doubled}; terminals not on the newest apps with HOME held after a reboot:"
      f" {len(unfinished)} of {len(states)}; entries under an ADB-only identifier (no record"
      f" yet): {adb_only}")
for item in disagree[:20]:
    print("    disagrees: " + " ".join(str(x) for x in item))
for item in lost[:20]:
    print("    no journal entry: " + " ".join(str(x) for x in item))
EOF
