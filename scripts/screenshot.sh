#!/bin/sh
# Refreshes docs/screenshot.png: the real window after a check against chronyd on loopback.
set -eu
cd "$(dirname "$0")/.."
make build
./scripts/fetch-chronyd.sh build/chrony >/dev/null
SNTP_SCREENSHOT="$PWD/docs/screenshot.png" QT_QPA_PLATFORM=offscreen \
    ./build/tests/window/tst_chrony screenshot
