#!/usr/bin/env bash
# A school day at full scale, on the real program, measured end to end.
#
# The school: 400 terminal-sim terminals in four classroom networks one router away
# (100 each, 10.81.1-4.10-109), each classroom's link played by link-sim: three at
# 100 Mbit/s shared by the classroom, 2 ms each way, 0.1 % loss; one behind a poor bridge
# at 20 Mbit/s, 30 ± 10 ms, 2 % loss; the router's uplink at 1 Gbit/s. Beside them five
# terminals on the workstation's own link, heard by multicast. In each classroom 55
# terminals run an older campus app, 30 the newest with the campus launcher on HOME, 8
# older ones whose firmware shows the vendor's launcher for 15-20 s after each boot, 4
# of the newest that lose HOME at every boot, 3 older ones switched off after four
# minutes. Every terminal installs at 8 MiB/s, answers each shell command after 50 ms
# and takes 30 s to reboot. The release's packages are 4 MiB each (a deploy pushes the
# launcher and the campus app).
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

if [ "${IN_BENCH_NETNS:-}" != "1" ]; then
  far=()
  for r in 1 2 3 4; do
    for h in $(seq 10 109); do far+=(--far "10.81.$r.$h/24"); done
  done
  export CAMPUS_LINK_SIM=$build/link-sim
  IN_BENCH_NETNS=1 exec "$top/scripts/in-netns" \
    --addr 10.77.0.2/24 --addr 10.77.0.3/24 --addr 10.77.0.4/24 --addr 10.77.0.5/24 \
    --addr 10.77.0.6/24 "${far[@]}" \
    --room '10.81.1.0/24 --rate 100mbit --delay 2 --loss 0.1' \
    --room '10.81.2.0/24 --rate 100mbit --delay 2 --loss 0.1' \
    --room '10.81.3.0/24 --rate 100mbit --delay 2 --loss 0.1' \
    --room '10.81.4.0/24 --rate 20mbit --delay 30 --jitter 10 --loss 2' \
    --uplink-rate 1gbit -- "$0" "$build"
fi

package_mib=4
reboot_s=30
install_speed=8
work=$(mktemp -d)
export HOME=$work
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true
  adb kill-server >/dev/null 2>&1 || true
  [ -n "${SCHOOL_DAY_KEEP:-}" ] && rm -rf "$SCHOOL_DAY_KEEP" && cp -a "$work" "$SCHOOL_DAY_KEEP"
  rm -rf "$work"' EXIT
cd "$work"
mkdir -p tool/linux
ln -s "$(command -v adb)" tool/linux/adb

"$top/tests/peers/release_server.sh" "$work/release" "$package_mib" > release.out 2>&1 &
pids+=($!)
for _ in $(seq 400); do grep -q ready release.out 2>/dev/null && break; sleep 0.05; done
export CAMPUS_CATALOGUE_URL=https://10.77.0.1:8443/archive/assets.txt
export CAMPUS_CA_BUNDLE=$work/release/server-ca.crt

# the ranges as the technician saved them, and the school's roster (ten not here today)
for r in 1 2 3 4; do echo "10.81.$r.0/24 第一中学"; done > ranges.txt
old=(--package zor.azevi.plavet:90)
new=(--package zor.azevi.plavet:100 --package ved.adado.diravidi:100 --campus-home)
common=(--family hik --school S0001 --reboot-delay "$reboot_s" --install-speed "$install_speed"
  --shell-delay 50)
# kind first-host count options...
kinds=("A 10 55 ${old[*]}" "B 65 30 ${new[*]}" "C 95 8 ${old[*]} --home-settle 15-20"
  "D 103 4 ${new[*]} --home-lost-on-boot" "E 107 3 ${old[*]} --drop-after 240")
echo "CMDB ID,学校,教室" > roster.csv
read -r -a rooms <<< "$CAMPUS_ROOM_NETNS"
k=0
for r in 1 2 3 4; do
  for kind in "${kinds[@]}"; do
    read -r -a words <<< "$kind"
    name=${words[0]} first=${words[1]} count=${words[2]}
    k=$((k + 1))
    # shellcheck disable=SC2046
    nsenter "--net=${rooms[$((r - 1))]}" "$build/terminal-sim" "${common[@]}" \
      --id-base "$(printf '5c000000%08x' $((k << 8)))" --first-address "10.81.$r.$first" \
      --count "$count" --cmdb-prefix "R$r$name-" "${words[@]:3}" \
      < /dev/null > "sim-$r$name.out" 2>&1 &
    pids+=($!)
    for i in $(seq "$count"); do echo "R$r$name-$i,第一中学,教室$r"; done >> roster.csv
  done
done
"$build/terminal-sim" "${common[@]}" "${new[@]}" --id-base 5c000000000f0000 \
  --first-address 10.77.0.2 --count 5 --cmdb-prefix L- < /dev/null > sim-L.out 2>&1 &
pids+=($!)
for i in $(seq 5); do echo "L-$i,第一中学,办公室"; done >> roster.csv
for i in $(seq 10); do echo "ABSENT-$i,第一中学,教室5"; done >> roster.csv
for _ in $(seq 600); do
  [ "$(cat sim-*.out | grep -c '^announced')" -ge 21 ] && break
  sleep 0.1
done

# the day, on a laptop's desktop
cat > day.sh <<EOF
set -euo pipefail
openbox > openbox.out 2>&1 &
for _ in \$(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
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
for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()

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
