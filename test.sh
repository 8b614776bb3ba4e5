#!/bin/sh
# Installs what is missing (make included), builds the tool and runs every test.
# On a fresh Debian 12 machine, as root, from the top of a clone: ./test.sh
set -e
cd "$(dirname "$0")"
scripts/install-deps
exec make test
