#!/bin/sh
# Whether `make fuzz` runs every target this folder builds (fuzz/CMakeLists.txt).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
loop=$(make -C "$top" -n -s fuzz 2>/dev/null | grep 'for target in' || true)
status=0
for target in $(sed -n 's/^campus_fuzz_target(\([a-z_]*\))$/\1/p' "$top/fuzz/CMakeLists.txt"); do
  case " $loop " in
    *" $target "* | *" $target;"*) ;;
    *) echo "make fuzz leaves out $target"; status=1 ;;
  esac
done
exit $status
