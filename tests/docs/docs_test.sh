#!/usr/bin/env bash
# docs_test.sh SOURCE_DIR: the documents' every link and picture exists and every picture
# is one scripts/screenshots makes (check_docs.py on the tree); and the check itself
# finds each kind of fault in a small tree made here.
set -euo pipefail
top=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

"$here/check_docs.py" "$top"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/docs/images" "$tree/scripts"
printf '#!/bin/sh\necho shown.png\necho unshown.png\necho absent.png\n' > "$tree/scripts/screenshots"
chmod +x "$tree/scripts/screenshots"
touch "$tree/docs/images/shown.png" "$tree/docs/images/unshown.png" "$tree/docs/images/stray.png"
cat > "$tree/README.md" <<'EOF'
# 校园设备管理

![the fleet](docs/images/shown.png) [guide](docs/guide.md#准备新终端) [gone](docs/gone.md)
[bad heading](docs/guide.md#no-such-heading) [web](https://example.org/x) `[code](nowhere.md)`
EOF
cat > "$tree/docs/guide.md" <<'EOF'
## 准备新终端（USB）

![stray](images/stray.png) [back](../README.md#校园设备管理) [self](#准备新终端usb)

```
[in a fence](fenced.md)
```
EOF
set +e
found=$("$here/check_docs.py" "$tree")
status=$?
set -e
expected="README.md:3: docs/guide.md#准备新终端: no such heading
README.md:3: docs/gone.md does not exist
README.md:4: docs/guide.md#no-such-heading: no such heading
docs/guide.md:3: images/stray.png is not made by scripts/screenshots
docs/images/stray.png: not made by scripts/screenshots
docs/images/absent.png: made by scripts/screenshots but missing
docs/images/unshown.png: shown by no document"
if [ "$status" -ne 1 ]; then
  echo "docs_test: the faulty tree passed the check (status $status)" >&2
  exit 1
fi
sorted() { printf '%s\n' "$1" | sort; }
if [ "$(sorted "$found")" != "$(sorted "$expected")" ]; then
  echo "docs_test: the check found" >&2
  printf '%s\n' "$found" >&2
  echo "docs_test: where it should have found" >&2
  printf '%s\n' "$expected" >&2
  exit 1
fi
echo "docs_test: the documents hold, and each kind of fault is found"
