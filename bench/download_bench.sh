#!/usr/bin/env bash
# Release server benchmark in a private network namespace, against an HTTPS server on
# 10.77.0.1 (tests/peers/https_server.py, certificates made by openssl for the run):
#  1. a 64 MiB package through download_app against the curl tool fetching the same
#     file (MB/s, median of ROUNDS, ratio ours/curl);
#  2. the peak memory of download_app for a 256 MiB package, above the process's
#     resident size before the call;
#  3. a whole deploy of two 20 MiB packages to terminal-sim (catalogue, download, push,
#     install, remove, launcher switch) against the same steps done with curl, adb push
#     and adb shell by Debian's tools (seconds, median of ROUNDS, ratio ours/tools).
#   bench/download_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 5)
source "$(dirname "$0")/common.sh"
enter_private_network --addr 10.77.0.2/24

work=$(mktemp -d)
export HOME=$work
server= sim=
trap 'adb kill-server >/dev/null 2>&1 || true; kill $server $sim 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p root/pkg root/archive out
sh "$top/tests/peers/make_certs.sh" "$work"
head -c $((64 * 1024 * 1024)) /dev/urandom > root/pkg/big64.apk
head -c $((256 * 1024 * 1024)) /dev/urandom > root/pkg/big256.apk
source "$top/tests/peers/make_apk.sh"
make_apk root/pkg/launcher-rk.apk ved.adado.diravidi 100 20
make_apk root/pkg/plavet-kestrum-rk.apk zor.azevi.classboard 100 20
base=https://10.77.0.1:8443
for app in big64 big256 launcher-rk plavet-kestrum-rk; do
  echo "$app $base/pkg/$app.apk"
done > root/archive/assets.txt
/usr/bin/python3 "$top/tests/peers/https_server.py" --cert server.crt --key server.key root > server.out &
server=$!
for _ in $(seq 50); do grep -q ready server.out 2>/dev/null && break; sleep 0.1; done
export CAMPUS_CATALOGUE_URL=$base/archive/assets.txt CAMPUS_CA_BUNDLE=$work/server-ca.crt


# 1. throughput: download_app fetches the catalogue and then the package over one
# connection; curl is timed fetching the package alone and fetching both, as we do
mbs() { awk -v ns="$1" 'BEGIN { printf "%.1f", 64 * 1.048576 / (ns / 1e9) }'; }
ours=() alone=() both=()
for ((i = 0; i < rounds; i++)); do
  s=$(cd out && "$build/bench/download-bench" app big64 | awk '{ print $1 }')
  ours+=("$(awk -v s="$s" 'BEGIN { printf "%.1f", 64 * 1.048576 / s }')")
  cmp -s out/big64.apk root/pkg/big64.apk || { echo "download_app wrote another file" >&2; exit 1; }
  start=$(now)
  curl -sS --fail --cacert server-ca.crt -o out/curl.apk "$base/pkg/big64.apk"
  end=$(now)
  alone+=("$(mbs $((end - start)))")
  start=$(now)
  curl -sS --fail --cacert server-ca.crt -o /dev/null "$CAMPUS_CATALOGUE_URL" -o out/curl.apk "$base/pkg/big64.apk"
  end=$(now)
  both+=("$(mbs $((end - start)))")
  rm -f out/*.apk
done
ours_mbs=$(median "${ours[@]}") alone_mbs=$(median "${alone[@]}") both_mbs=$(median "${both[@]}")

# 2. memory
read -r _ baseline peak < <(cd out && "$build/bench/download-bench" app big256)
rm -f out/*.apk

# 3. deploy
"$build/terminal-sim" --id-base be0c000000000003 --no-channel --no-goodbye > sim.out &
sim=$!
for _ in $(seq 50); do grep -q announced sim.out 2>/dev/null && break; sleep 0.1; done
adb start-server >/dev/null 2>&1
adb connect 10.77.0.2:5555 >/dev/null
device="adb -s 10.77.0.2:5555"
tools_deploy() {
  for app in launcher-rk plavet-kestrum-rk; do
    url=$(curl -sS --fail --cacert "$work/server-ca.crt" "$CAMPUS_CATALOGUE_URL" | awk -v a="$app" '$1 == a { u = $2 } END { print u }')
    curl -sS --fail --cacert "$work/server-ca.crt" -o "$app.apk" "$url"
    $device push "$app.apk" "/sdcard/$app.apk" >/dev/null
    $device shell "pm install -r '/sdcard/$app.apk'" | grep -qi success
    $device shell "rm '/sdcard/$app.apk'"
    rm "$app.apk"
  done
  [ -n "$($device shell 'getprop | grep -e "hik" -e "dahua"')" ]
  $device shell "pm hide com.android.launcher3" >/dev/null
  $device shell "pm unhide ved.adado.diravidi" >/dev/null
  $device shell "pm list packages | grep ved.adado.diravidi" >/dev/null
  $device shell "input keyevent 3"
}
ours=() theirs=()
for ((i = 0; i < rounds; i++)); do
  # each deploy downloads its packages, as the tools' does (no package cache yet)
  rm -rf out/package-cache
  ours+=("$(cd out && "$build/bench/download-bench" deploy 10.77.0.2 plavet kestrum rk)")
  start=$(now)
  (cd out && tools_deploy)
  end=$(now)
  theirs+=("$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')")
done
ours_s=$(median "${ours[@]}") tools_s=$(median "${theirs[@]}")

printf 'download of 64 MiB:  ours %8s MB/s   curl %8s MB/s   ratio ours/curl %s\n' "$ours_mbs" "$alone_mbs" "$(ratio "$ours_mbs" "$alone_mbs")"
printf '  with the catalogue: ours %8s MB/s   curl %8s MB/s   ratio ours/curl %s\n' "$ours_mbs" "$both_mbs" "$(ratio "$ours_mbs" "$both_mbs")"
printf 'download of 256 MiB: peak resident %s KiB, %s KiB above the %s KiB before the call\n' \
  "$peak" "$((peak - baseline))" "$baseline"
printf 'deploy of 2x20 MiB:  ours %8s s      tools %8s s      ratio tools/ours %s\n' "$ours_s" "$tools_s" "$(ratio "$tools_s" "$ours_s")"
