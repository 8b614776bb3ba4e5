# Sourced by the school's benchmarks (school_day.sh, school_soak.sh) after common.sh:
# the simulated school and its release server.
#
# school_enter: runs the calling script again in the school's private network (400
# addresses in four classroom networks one router away, each classroom's link played by
# link-sim: three at 100 Mbit/s shared by the classroom, 2 ms each way, 0.1 % loss; one
# behind a poor bridge at 20 Mbit/s, 30 ± 10 ms, 2 % loss; the router's uplink at
# 1 Gbit/s; five addresses on the workstation's own link), unless it runs there already.
#
# school_start: in a working directory of its own (work, which the caller removes), the
# release server (packages of package_mib MiB), the ranges as the technician saved them,
# the terminals and the roster of 410 (ten absent). In each classroom 55 terminals run
# an older campus app, 30 the newest with the campus launcher on HOME, 8 older ones
# whose firmware shows the vendor's launcher for 15-20 s after each boot, 4 of the
# newest that lose HOME at every boot, 3 older ones switched off after four minutes;
# `extra_kinds` adds some to one classroom ("ROOM KIND FIRST-HOST COUNT options...").
# Every terminal installs at install_speed MiB/s, answers each shell command after 50 ms
# and takes reboot_s seconds to reboot. pids holds what it started.

package_mib=4
reboot_s=30
install_speed=8
extra_kinds=()

school_enter() {
  if [ "${IN_BENCH_NETNS:-}" != "1" ]; then
    local far=() r h
    for r in 1 2 3 4; do
      for h in $(seq 10 119); do far+=(--far "10.81.$r.$h/24"); done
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
}

school_start() {
  work=$(mktemp -d)
  export HOME=$work
  pids=()
  cd "$work"
  mkdir -p tool/linux
  ln -s "$(command -v adb)" tool/linux/adb

  "$top/tests/peers/release_server.sh" "$work/release" "$package_mib" > release.out 2>&1 &
  pids+=($!)
  for _ in $(seq 400); do grep -q ready release.out 2>/dev/null && break; sleep 0.05; done
  export CAMPUS_CATALOGUE_URL=https://10.77.0.1:8443/archive/assets.txt
  export CAMPUS_CA_BUNDLE=$work/release/server-ca.crt

  for r in 1 2 3 4; do echo "10.81.$r.0/24 第一中学"; done > ranges.txt
  old=(--package zor.azevi.plavet:90)
  new=(--package zor.azevi.plavet:100 --package ved.adado.diravidi:100 --campus-home)
  common=(--family hik --school S0001 --reboot-delay "$reboot_s" --install-speed "$install_speed"
    --shell-delay 50)
  # room kind first-host count options...
  local all=() r kind
  for r in 1 2 3 4; do
    for kind in "A 10 55 ${old[*]}" "B 65 30 ${new[*]}" "C 95 8 ${old[*]} --home-settle 15-20" \
      "D 103 4 ${new[*]} --home-lost-on-boot" "E 107 3 ${old[*]} --drop-after 240"; do
      all+=("$r $kind")
    done
  done
  all+=("${extra_kinds[@]}")
  echo "CMDB ID,学校,教室" > roster.csv
  read -r -a rooms <<< "$CAMPUS_ROOM_NETNS"
  local k=0 words name first count i
  for kind in "${all[@]}"; do
    read -r -a words <<< "$kind"
    r=${words[0]} name=${words[1]} first=${words[2]} count=${words[3]}
    k=$((k + 1))
    # shellcheck disable=SC2046
    nsenter "--net=${rooms[$((r - 1))]}" "$build/terminal-sim" "${common[@]}" \
      --id-base "$(printf '5c000000%08x' $((k << 8)))" --first-address "10.81.$r.$first" \
      --count "$count" --cmdb-prefix "R$r$name-" "${words[@]:4}" \
      < /dev/null > "sim-$r$name.out" 2>&1 &
    pids+=($!)
    for i in $(seq "$count"); do echo "R$r$name-$i,第一中学,教室$r"; done >> roster.csv
  done
  "$build/terminal-sim" "${common[@]}" "${new[@]}" --id-base 5c000000000f0000 \
    --first-address 10.77.0.2 --count 5 --cmdb-prefix L- < /dev/null > sim-L.out 2>&1 &
  pids+=($!)
  for i in $(seq 5); do echo "L-$i,第一中学,办公室"; done >> roster.csv
  for i in $(seq 10); do echo "ABSENT-$i,第一中学,教室5"; done >> roster.csv
  local groups=$((${#all[@]} + 1))
  for _ in $(seq 600); do
    [ "$(cat sim-*.out | grep -c '^announced')" -ge "$groups" ] && break
    sleep 0.1
  done
}

# Stops the terminals (each prints its final record on its output: "state UUID JSON")
# and the release server.
school_stop_terminals() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

# The start of a day's script on the benchmark's desktop: strict, and a window manager
# running before the program starts.
school_desktop() {
  cat <<'EOF'
set -euo pipefail
openbox > openbox.out 2>&1 &
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
EOF
}
