#!/bin/sh
# Refreshes docs/screenshot.png and docs/chart.png: the real windows after
# checks against chronyd on loopback.
set -eu
cd "$(dirname "$0")/.."
make build
./scripts/fetch-chronyd.sh build/chrony >/dev/null
SNTP_SCREENSHOTS="$PWD/docs" QT_QPA_PLATFORM=offscreen ./build/tests/window/tst_chrony screenshots
