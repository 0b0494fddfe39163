#!/bin/sh
# Puts a chronyd binary into DIR (default build/chrony) for the tests that
# talk to a real NTP server, unpacked from Debian's package, never installed.
# Prints the binary's path; fails when none can be had.
set -eu
dir=${1:-build/chrony}
binary="$dir/usr/sbin/chronyd"

if [ -x "$binary" ]; then echo "$binary"; exit 0; fi
if command -v chronyd >/dev/null 2>&1; then command -v chronyd; exit 0; fi
[ -x /usr/sbin/chronyd ] && { echo /usr/sbin/chronyd; exit 0; }

"$(dirname "$0")/unpack-deb.sh" chrony "$dir"
echo "$binary"
