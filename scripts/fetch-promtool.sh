#!/bin/sh
# Puts promtool into DIR (default build/prometheus) for the test that checks
# the OpenMetrics output, unpacked from Debian's prometheus package, never
# installed (installing it would start the server). Prints the binary's path;
# fails when none can be had.
set -eu
dir=${1:-build/prometheus}
binary="$dir/usr/bin/promtool"

if [ -x "$binary" ]; then echo "$binary"; exit 0; fi
if command -v promtool >/dev/null 2>&1; then command -v promtool; exit 0; fi

"$(dirname "$0")/unpack-deb.sh" prometheus "$dir"
echo "$binary"
