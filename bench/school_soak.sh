#!/usr/bin/env bash
# The school day's faults, on the same school (bench/school.sh) and the real program,
# driven as the day is (bench/school_day_drive.py):
#   - the second classroom's link cut for 30 s, 20 s into the deploy (pushes under way);
#   - three older terminals of the first classroom whose power goes in the middle of their
#     first install (they boot and come back after the reboot's 30 s);
#   - two older terminals of the third classroom that never come back from their reboot;
#   - the program killed (SIGKILL) 215 s into the deploy (the fast classrooms done, the
#     poor bridge still pushing, the terminals that never come back just given up on),
#     and started again: the technician imports the roster, checks and deploys once
#     more, and exports the journal.
# Then it tells what the faults left: the working directory after the kill (the
# journal's integrity, the ranges and the roster as they were, every package in the
# cache whole, what the kill left in the scratch folder and whether the next run
# removed it), the downloads of the second run, the installs made twice, the terminals
# not on the newest apps with HOME held, the journal entries that disagree with the
# terminal's own record (each terminal's last entry of each operation) and how the
# faulty terminals ended. Exit status 1 when any of it is wrong.
#   bench/school_soak.sh [BUILD_DIR]   (build/release)
# With SCHOOL_SOAK_KEEP=DIR the working directory is copied to DIR at the end.
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/school.sh"

old_app=(--package zor.azevi.plavet:90)
extra_kinds=("1 F 110 3 ${old_app[*]} --off-during-install"
  "3 G 110 2 ${old_app[*]} --reboot-delay 100000")
school_enter
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true
  adb kill-server >/dev/null 2>&1 || true
  [ -n "${SCHOOL_SOAK_KEEP:-}" ] && rm -rf "$SCHOOL_SOAK_KEEP" && cp -a "$work" "$SCHOOL_SOAK_KEEP"
  rm -rf "$work"' EXIT
school_start
read -r -a links <<< "$CAMPUS_ROOM_LINKS"
sha256sum ranges.txt roster.csv > before-kill.sha256

{ school_desktop; cat; } > day.sh <<EOF
drive="/usr/bin/python3 $top/bench/school_day_drive.py $work/roster.csv"
"$build/campus-device-manager" > tool-1.out 2>&1 &
tool=\$!
\$drive $work/journal-1.csv $work/day-1.json --leave-after 215 > drive-1.out 2>&1 &
driver=\$!
# the second classroom's link, cut 20 s into the deploy for 30 s
(
  for _ in \$(seq 3000); do grep -q "batch started" drive-1.out && break; sleep 0.2; done
  sleep 20
  kill -USR1 ${links[1]}
  echo "cut \$(date +%s.%N)" >> link-cut.out
  sleep 30
  kill -USR1 ${links[1]}
  echo "mended \$(date +%s.%N)" >> link-cut.out
) &
cutter=\$!
wait \$driver || true
kill -KILL \$tool
wait \$tool || true
echo "killed \$(date +%s.%N)" >> link-cut.out
cp log.txt log-1.txt  # the next run empties it
# what the kill left, before anything else runs
/usr/bin/python3 -c '
import json, os, sqlite3, sys
out = {}
try:
    db = sqlite3.connect("file:journal.sqlite3?mode=ro", uri=True)
    out["integrity"] = db.execute("PRAGMA integrity_check").fetchone()[0]
    db.close()
except Exception as e:
    out["integrity"] = "cannot be read: " + str(e)
out["scratch"] = sorted(os.listdir("campus-temp")) if os.path.isdir("campus-temp") else []
json.dump(out, open("after-kill.json", "w"))
'
sha256sum ranges.txt roster.csv > after-kill.sha256
wc -l < release.out > release-lines-at-restart
wait \$cutter || true
started=\$(date +%s%N)
"$build/campus-device-manager" > tool-2.out 2>&1 &
tool=\$!
set +e
\$drive $work/journal.csv $work/day-2.json > drive-2.out 2>&1
echo \$? > drive-status
set -e
echo \$(( (\$(date +%s%N) - started) / 1000000 )) > wall-ms
kill -TERM \$tool; wait \$tool || true
kill %1 2>/dev/null || true
EOF
CAMPUS_DESKTOP_SCREEN=1366x768 "$top/tests/e2e/with-desktop" bash day.sh
school_stop_terminals
cat drive-1.out drive-2.out | grep '^school_day:' | sed 's/^school_day:/soak:/'

/usr/bin/python3 - "$work" <<'EOF'
import csv, glob, hashlib, json, os, sys
work = sys.argv[1]
os.chdir(work)
problems = []
def check(ok, text):
    print(("  ok    " if ok else "  WRONG ") + text)
    if not ok:
        problems.append(text)

states, address, back = {}, {}, set()
for path in glob.glob("sim-*.out"):
    kind = os.path.basename(path)[4:-4]
    for line in open(path, encoding="utf-8", errors="replace"):
        words = line.split(" ", 2)
        if words[0] == "terminal" and len(words) == 3:
            address[words[1]] = words[2].strip()
        elif words[0] == "state" and len(words) == 3:
            states[words[1]] = (kind, json.loads(words[2]))
        elif words[0] == "returned" and len(words) >= 2:
            back.add(words[1].strip())  # came back from a reboot or a power cut
LAUNCHER, APP = "ved.adado.diravidi", "zor.azevi.plavet"
def newest(state):
    codes = state["version_codes"]
    return codes.get(APP) == 100 and codes.get(LAUNCHER, 0) >= 100 and LAUNCHER in state["packages"]
def held(state):
    return state["home"].startswith(LAUNCHER + "/")

day2 = json.load(open("day-2.json", encoding="utf-8"))
print("soak: second run " + ("finished" if "error" not in day2 else "stopped: " + day2["error"]))
killed = json.load(open("after-kill.json"))
print("after the SIGKILL:")
check(killed["integrity"] == "ok", f"journal integrity: {killed['integrity']}")
check(open("before-kill.sha256").read() == open("after-kill.sha256").read(),
      "ranges.txt and roster.csv as they were")
release = {hashlib.sha256(open(p, "rb").read()).hexdigest()
           for p in glob.glob("release/root/packages/*.apk")}
cached = glob.glob("package-cache/*.apk")
whole = [p for p in cached if hashlib.sha256(open(p, "rb").read()).hexdigest() in release]
check(len(cached) > 0 and len(whole) == len(cached),
      f"package cache: {len(whole)} of {len(cached)} packages whole")
print(f"  (left in the scratch folder by the kill: {killed['scratch'] or 'nothing'})")
left = sorted(os.listdir("campus-temp")) if os.path.isdir("campus-temp") else []
check(not left, f"scratch folder after the second run: {left or 'empty'}")
check("main window" in day2.get("phases", {}), "the second run started (no lock left)")

lines = open("release.out").read().splitlines()
restart = int(open("release-lines-at-restart").read())
downloads = [l for l in lines[restart:] if l.startswith("SENT 200 /packages/")]
check(not downloads, f"downloads in the second run: {len(downloads)}")
twice = [(address.get(u), p, n) for u, (k, s) in states.items()
         for p, n in s.get("installs", {}).items() if n > 1]
check(not twice, f"packages installed twice: {len(twice)} {twice[:5]}")

rows = list(csv.DictReader(open("journal.csv", encoding="utf-8-sig")))
last = {}
for row in sorted(rows, key=lambda r: r["时间"]):  # stable: within a second, as written
    last[(row["IP地址"], row["操作"])] = row
disagree, unfinished = [], []
faulty = {"G": "never returns from its reboot"}
for uuid, (kind, state) in states.items():
    ip = address.get(uuid)
    done = newest(state) and held(state) and state["reboots"] >= 1
    if not done and kind[-1] not in "EG":
        unfinished.append((ip, kind))
    for operation, truth in (("部署", newest(state)),
                             ("重启并验证", uuid in back and held(state))):
        entry = last.get((ip, operation))
        if entry is None:
            continue
        success = entry["结果"] == "成功"
        # a failure is true when the terminal was not done; a success when it was
        if success != truth and not (kind[-1] == "E" and not success):
            disagree.append((ip, kind, operation, entry["结果"], entry["信息"][:60]))
check(not unfinished, f"terminals not on the newest apps with HOME held (but those switched"
      f" off or never back): {len(unfinished)} {unfinished[:5]}")
check(not disagree, f"last journal entries disagreeing with the terminal: {len(disagree)}")
for item in disagree[:10]:
    print("      " + " ".join(str(x) for x in item))
never = [(address.get(u), last.get((address.get(u), "重启并验证"), {})) for u, (k, s) in
         states.items() if k.endswith("G")]
check(all(e.get("结果") == "失败" for ip, e in never),
      "never back, each failed within its wait: " +
      ", ".join(f"{ip} {e.get('结果', 'no entry')} {e.get('信息', '')[:40]}" for ip, e in never))
cut_off = [address.get(u) for u, (k, s) in states.items() if k.endswith("F")]
check(all(newest(states[u][1]) for u, (k, s) in states.items() if k.endswith("F")),
      f"powered off in an install, finished: {cut_off}")
log = "".join(open(p, encoding="utf-8", errors="replace").read() for p in ("log-1.txt", "log.txt"))
retries = log.count("部署时连接中断")
print(f"  deploys tried again after a lost connection: {retries}")
wall = int(open("wall-ms").read()) / 1000
print(f"  second run: {wall:.0f} s from its start to the journal's export")
print("soak: " + ("PASS" if not problems and "error" not in day2 else "FAIL"))
sys.exit(1 if problems or "error" in day2 else 0)
EOF
