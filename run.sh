#!/bin/sh
# Installs what is missing (make included), builds the tool and starts it here.
# On a fresh Debian 12 machine, as root, from the top of a clone: ./run.sh
set -e
cd "$(dirname "$0")"
scripts/install-deps
exec make run
