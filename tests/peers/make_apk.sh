# Sourced: make_apk FILE PACKAGE [CODE] [MIB] makes an APK of Android package PACKAGE,
# versionCode CODE (100) and versionName 1.0.CODE, as Android's build tools make one
# (Debian's aapt against android-framework-res), with MIB MiB (0) of incompressible bytes
# stored beside its manifest.
make_apk() {
  local file dir code=${3:-100} mib=${4:-0}
  file=$(realpath -m "$1")
  dir=$(mktemp -d)
  printf '<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="%s" android:versionCode="%s" android:versionName="1.0.%s"/>\n' \
    "$2" "$code" "$code" > "$dir/AndroidManifest.xml"
  aapt package -f -M "$dir/AndroidManifest.xml" \
    -I /usr/share/android-framework-res/framework-res.apk -F "$file"
  if [ "$mib" -gt 0 ]; then
    head -c "$((mib * 1024 * 1024))" /dev/urandom > "$dir/filler.bin"
    (cd "$dir" && aapt add -0 bin "$file" filler.bin > /dev/null)
  fi
  rm -rf "$dir"
}
