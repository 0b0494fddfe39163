#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when
# they are all present. Usage: install-deps.sh [GROUP...] with GROUP one of
# build (the default), test, fuzz, bench, package.
set -eu

# Qt Charts' CMake package needs Qt OpenGL's, which Debian's qt6-charts-dev
# does not pull in: libqt6opengl6-dev is named for it.
packages_for() {
    case "$1" in
        build) echo "g++ make cmake qt6-base-dev qt6-svg-dev qt6-charts-dev libqt6opengl6-dev fonts-ipafont-gothic locales" ;;
        # The peer clients, and the shared libraries of ntpsec's ntpd, which the
        # tests unpack from its package (installing it would start a time service);
        # nftables for a firewall's refusal inside a test's own namespace.
        test)  echo "python3-ntplib ntpsec-ntpdig libbsd0 libcap2 libssl3 util-linux iproute2 nftables" ;;
        fuzz)  echo "clang libclang-rt-14-dev" ;;
        # bench_peers queries the same peers as the tests; the start-up runs on
        # a virtual X server; the fuzzing figure needs the fuzz build.
        bench) echo "$(packages_for test) $(packages_for fuzz) xvfb" ;;
        package) echo "dpkg-dev file lintian appstream man-db groff-base desktop-file-utils" ;;
        *) echo "install-deps.sh: unknown group '$1'" >&2; exit 2 ;;
    esac
}

[ $# -gt 0 ] || set -- build
wanted=""
for group in "$@"; do wanted="$wanted $(packages_for "$group")"; done

missing=""
for package in $wanted; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [ "$status" = installed ] || missing="$missing $package"
done
[ -n "$missing" ] || exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
