#!/bin/sh
# Installs what the program needs and is missing (make included), builds the program
# alone and starts it here. On a fresh Debian 12 machine, as root, from the top of a
# clone: ./run.sh
set -e
cd "$(dirname "$0")"
scripts/install-deps program
exec make run
