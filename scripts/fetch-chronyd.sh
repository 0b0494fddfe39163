#!/bin/sh
# Puts a chronyd binary into DIR (default build/chrony) for the tests that
# talk to a real NTP server. Installing Debian's chrony package would start a
# system time service, so the binary is unpacked from the package instead.
# Prints the binary's path; fails when none can be had.
set -eu
dir=${1:-build/chrony}
binary="$dir/usr/sbin/chronyd"

if [ -x "$binary" ]; then echo "$binary"; exit 0; fi
if command -v chronyd >/dev/null 2>&1; then command -v chronyd; exit 0; fi
[ -x /usr/sbin/chronyd ] && { echo /usr/sbin/chronyd; exit 0; }

mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download chrony >/dev/null 2>&1); then
    # The package lists may be missing on a fresh machine.
    if [ "$(id -u)" -eq 0 ]; then apt-get update -q >/dev/null; else sudo apt-get update -q >/dev/null; fi
    (cd "$work" && apt-get download chrony >/dev/null)
fi
dpkg-deb -x "$work"/chrony_*.deb "$dir"
echo "$binary"
