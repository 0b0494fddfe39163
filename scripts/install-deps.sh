#!/bin/sh
# Installs the Debian packages the build and the tests need; does nothing when
# they are all present. Usage: install-deps.sh [GROUP...] with GROUP one of
# build (the default), test, fuzz, bench, package (building the .deb),
# package-check (scripts/check-deb.sh), package-install (check-deb-install.sh).
set -eu

packages_for() {
    case "$1" in
        # Qt's own Japanese texts (qtbase_ja.qm) come with qt6-translations-l10n.
        build) echo "g++ make cmake qt6-base-dev qt6-svg-dev libssl-dev fonts-ipafont-gothic locales qt6-translations-l10n" ;;
        # The peer clients, the reference monitoring plugin (check_ntp_time),
        # and the shared libraries of ntpsec's ntpd, which the tests unpack
        # from its package (installing it would start a time service);
        # nftables for a firewall's refusal inside a test's own namespace.
        test)  echo "python3-ntplib ntpsec-ntpdig monitoring-plugins-basic libbsd0 libcap2 libssl3 util-linux iproute2 nftables" ;;
        fuzz)  echo "clang libclang-rt-14-dev" ;;
        # bench_peers queries the same peers as the tests; the start-up runs on
        # a virtual X server; the fuzzing figure needs the fuzz build.
        bench) echo "$(packages_for test) $(packages_for fuzz) xvfb" ;;
        package) echo "dpkg-dev file" ;;
        package-check) echo "lintian appstream man-db groff-base desktop-file-utils" ;;
        package-install) echo "debootstrap" ;;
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
