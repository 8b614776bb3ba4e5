#!/usr/bin/env bash
# release_server.sh DIR [SIZE_MIB] [TRICKLE_PLATFORM]
#
# A release server for demos, screenshots and end-to-end tests: a test CA and
# certificate for 10.77.0.1 (DIR/server-ca.crt), a catalogue at
# https://10.77.0.1:8443/archive/assets.txt that names every app the device window can
# deploy (launcher-<platform> and <project>-<channel>-<platform>) and the broadcast
# service (qvbs), and their packages of SIZE_MIB MiB (4) each, then serves them
# (tests/peers/https_server.py, which prints "ready"); the campus apps of
# TRICKLE_PLATFORM (none) come at 2 KiB/s. Point the tool at it with
#   CAMPUS_CATALOGUE_URL=https://10.77.0.1:8443/archive/assets.txt
#   CAMPUS_CA_BUNDLE=DIR/server-ca.crt
set -euo pipefail
peers=$(cd "$(dirname "$0")" && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
size=${2:-4}
trickle=${3:-}

sh "$peers/make_certs.sh" "$dir" server
root=$dir/root
mkdir -p "$root/archive" "$root/packages"
base=https://10.77.0.1:8443/packages
source "$peers/make_apk.sh"
# An APK of Android package NAME, versionCode CODE (100), SIZE_MIB MiB
package() {  # package FILE NAME [CODE]
  make_apk "$root/packages/$1" "$2" "${3:-100}" "$size"
}
package launcher.apk ved.adado.diravidi
package qvbs.apk net.kestrum.qvbs
echo "qvbs $base/qvbs.apk" > "$root/archive/assets.txt"
for platform in rk hik yd; do
  echo "launcher-$platform $base/launcher.apk" >> "$root/archive/assets.txt"
done
for project in plavet gorrin tessil-a tessil-b; do
  package "$project.apk" "zor.azevi.${project//-/_}"
  for channel in kestrum blv crv dlm blvw esk; do
    for platform in rk hik yd; do
      from=$base
      [ "$platform" = "$trickle" ] && from=https://10.77.0.1:8443/trickle/packages
      echo "$project-$channel-$platform $from/$project.apk" >> "$root/archive/assets.txt"
    done
  done
done
exec /usr/bin/python3 "$peers/https_server.py" --port 8443 --cert "$dir/server.crt" \
  --key "$dir/server.key" "$root"
