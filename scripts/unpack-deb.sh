#!/bin/sh
# Unpacks Debian's package PACKAGE into DIR without installing it (installing
# a time server's package would start a system service). Used by the fetch
# scripts of the tests' real servers. Usage: unpack-deb.sh PACKAGE DIR
set -eu
package=$1
dir=$2
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download "$package" >/dev/null 2>&1); then
    # The package lists may be missing on a fresh machine.
    if [ "$(id -u)" -eq 0 ]; then apt-get update -q >/dev/null; else sudo apt-get update -q >/dev/null; fi
    (cd "$work" && apt-get download "$package" >/dev/null)
fi
dpkg-deb -x "$work"/"$package"_*.deb "$dir"
