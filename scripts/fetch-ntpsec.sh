#!/bin/sh
# Puts ntpsec's ntpd into DIR (default build/ntpsec) for the tests that use it
# as a real peer, unpacked from Debian's package, never installed; its shared
# libraries come from install-deps.sh's test group. Prints the binary's path;
# fails when none can be had.
set -eu
dir=${1:-build/ntpsec}
binary="$dir/usr/sbin/ntpd"

if [ -x "$binary" ]; then echo "$binary"; exit 0; fi

"$(dirname "$0")/unpack-deb.sh" ntpsec "$dir"
[ -x "$binary" ] || { echo "fetch-ntpsec.sh: the package held no $binary" >&2; exit 1; }
echo "$binary"
