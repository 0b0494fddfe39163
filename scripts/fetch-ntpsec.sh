#!/bin/sh
# Puts ntpsec's ntpd into DIR (default build/ntpsec) for the tests that use it
# as a real peer. Installing Debian's ntpsec package would start a system time
# service, so the binary is unpacked from the package instead; its shared
# libraries come from install-deps.sh's test group. Prints the binary's path;
# fails when none can be had.
set -eu
dir=${1:-build/ntpsec}
binary="$dir/usr/sbin/ntpd"

if [ -x "$binary" ]; then echo "$binary"; exit 0; fi

mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download ntpsec >/dev/null 2>&1); then
    # The package lists may be missing on a fresh machine.
    if [ "$(id -u)" -eq 0 ]; then apt-get update -q >/dev/null; else sudo apt-get update -q >/dev/null; fi
    (cd "$work" && apt-get download ntpsec >/dev/null)
fi
dpkg-deb -x "$work"/ntpsec_*.deb "$dir"
[ -x "$binary" ] || { echo "fetch-ntpsec.sh: the package held no $binary" >&2; exit 1; }
echo "$binary"
