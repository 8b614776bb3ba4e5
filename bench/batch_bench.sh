#!/usr/bin/env bash
# Batch deploy benchmark in a private network namespace: two 5 MiB packages deployed to
# 20 terminal-sim terminals whose links are shaped to 50 Mbit/s each (tc htb on the
# namespace's loopback, one class per terminal address), from an HTTPS release server on
# 10.77.0.1 (its own link not shaped):
#  - the batch (DeviceBatch, the default bound of 4), against the same 20 deploys one
#    after another through the single-terminal operator, as the device window runs them
#    (the first downloads the packages into the package cache, the others ask for them
#    again and are answered 304): seconds and ratio batch/sequential;
#  - against the ideal: one download of both packages plus the pushes spread over the
#    bound (ceil(20/4) waves of one terminal's deploy without its download);
#  - the package downloads the HTTPS server served for the batch (2 wanted);
#  - the same batch a second time, the packages unchanged and in the package cache: its
#    time against the first's, and the package bodies the server sent (0 wanted: each
#    package is asked for with a conditional request and answered 304).
# Every other run starts without the package cache.
# ROUNDS of each in turn, medians.
#   bench/batch_bench.sh [BUILD_DIR] [ROUNDS]   (build/release 3)
source "$(dirname "$0")/common.sh"
rounds=${2:-3}
addresses=()
for i in $(seq 10 29); do addresses+=(--addr "10.77.0.$i/24"); done
enter_private_network "${addresses[@]}"

terminals=20 bound=4
work=$(mktemp -d)
export HOME=$work
server= sim=
trap 'kill $server $sim 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
mkdir -p root/pkg root/archive out
sh "$top/tests/peers/make_certs.sh" "$work"
source "$top/tests/peers/make_apk.sh"
make_apk root/pkg/launcher-rk.apk ved.adado.diravidi 100 5
make_apk root/pkg/plavet-kestrum-rk.apk zor.azevi.classboard 100 5
base=https://10.77.0.1:8443
for app in launcher-rk plavet-kestrum-rk; do echo "$app $base/pkg/$app.apk"; done > root/archive/assets.txt
/usr/bin/python3 "$top/tests/peers/https_server.py" --cert server.crt --key server.key root > server.out &
server=$!
for _ in $(seq 50); do grep -q ready server.out 2>/dev/null && break; sleep 0.1; done
export CAMPUS_CATALOGUE_URL=$base/archive/assets.txt CAMPUS_CA_BUNDLE=$work/server-ca.crt

# every terminal's link at 50 Mbit/s; everything else (the release server) as it is
tc qdisc add dev lo root handle 1: htb default 99
tc class add dev lo parent 1: classid 1:99 htb rate 40gbit quantum 200000
ips=()
for i in $(seq 10 $((10 + terminals - 1))); do
  tc class add dev lo parent 1: classid "1:$i" htb rate 50mbit ceil 50mbit
  tc filter add dev lo protocol ip parent 1: prio 1 u32 match ip dst "10.77.0.$i/32" flowid "1:$i"
  ips+=("10.77.0.$i")
done

"$build/terminal-sim" --count "$terminals" --first-address 10.77.0.10 --id-base ba7c000000000001 \
  --no-channel --no-goodbye > sim.out &
sim=$!
for _ in $(seq 100); do grep -q announced sim.out 2>/dev/null && break; sleep 0.1; done

served() { grep -c '^GET /pkg/' server.out || true; }
sent() { grep -c "^SENT $1 /pkg/" server.out || true; }  # sent STATUS: package answers
batch=() sequential=() downloads=() one=() download=() second=() second_200=() second_304=()
for ((i = 0; i < rounds; i++)); do
  # every measurement but the second batch starts without the package cache
  rm -rf out/package-cache
  before=$(served)
  read -r s count failed < <(cd out && "$build/bench/batch-bench" batch $bound plavet kestrum rk "${ips[@]}")
  [ "$failed" = 0 ] || { echo "batch: $failed terminals failed" >&2; exit 1; }
  batch+=("$s")
  downloads+=("$(($(served) - before))")
  [ "$count" = "${downloads[-1]}" ] || { echo "batch counted $count downloads, the server served ${downloads[-1]}" >&2; exit 1; }
  # the same batch again: the packages have not changed, the cache has them
  ok=$(sent 200) not_modified=$(sent 304)
  read -r s _ failed < <(cd out && "$build/bench/batch-bench" batch $bound plavet kestrum rk "${ips[@]}")
  [ "$failed" = 0 ] || { echo "second batch: $failed terminals failed" >&2; exit 1; }
  second+=("$s") second_200+=("$(($(sent 200) - ok))") second_304+=("$(($(sent 304) - not_modified))")
  rm -rf out/package-cache
  read -r s failed < <(cd out && "$build/bench/batch-bench" sequential plavet kestrum rk "${ips[@]}")
  [ "$failed" = 0 ] || { echo "sequential: $failed terminals failed" >&2; exit 1; }
  sequential+=("$s")
  # the ideal's parts: one terminal's whole deploy, and the download alone
  rm -rf out/package-cache
  read -r s _ _ < <(cd out && "$build/bench/batch-bench" batch 1 plavet kestrum rk 10.77.0.10)
  one+=("$s")
  rm -rf out/package-cache
  read -r s < <(cd out && "$build/bench/batch-bench" download launcher-rk plavet-kestrum-rk)
  download+=("$s")
done
batch_s=$(median "${batch[@]}") sequential_s=$(median "${sequential[@]}")
one_s=$(median "${one[@]}") download_s=$(median "${download[@]}")
waves=$(((terminals + bound - 1) / bound))
ideal_s=$(awk -v d="$download_s" -v o="$one_s" -v w="$waves" 'BEGIN { printf "%.3f", d + w * (o - d) }')

printf 'batch deploy of 2x5 MiB to %d terminals at 50 Mbit/s, bound %d:\n' "$terminals" "$bound"
printf '  batch %8s s   one after another %8s s   ratio batch/sequential %s (target <= 0.3)\n' \
  "$batch_s" "$sequential_s" "$(ratio "$batch_s" "$sequential_s")"
printf '  ideal %8s s   (download %s s + %d waves of %s s)   ratio batch/ideal %s\n' \
  "$ideal_s" "$download_s" "$waves" "$(awk -v d="$download_s" -v o="$one_s" 'BEGIN { printf "%.3f", o - d }')" \
  "$(ratio "$batch_s" "$ideal_s")"
printf '  package downloads served per batch: %s (target 2)\n' "$(median "${downloads[@]}")"
second_s=$(median "${second[@]}")
printf '  second batch of the unchanged packages: %s s, ratio second/first %s; package bodies sent %s (target 0), answered 304 %s\n' \
  "$second_s" "$(ratio "$second_s" "$batch_s")" "$(median "${second_200[@]}")" "$(median "${second_304[@]}")"
