#!/bin/sh
# Installs the package on a fresh Debian 12 made by debootstrap, without its
# Recommends, and checks that apt pulls in its runtime dependencies (a
# Japanese font among them) and nothing from the build stack, that the program
# runs (--version, the window under Xvfb, whose screenshot goes to
# docs/fresh-install.png), and that removing it removes every file it
# installed. Needs root and the archive in the machine's apt sources; not run by CI.
# Usage: check-deb-install.sh [DEB] (default build-deb/sntpclient_*.deb).
# The pristine system is kept in build-chroot/base; each run works on a copy.
set -eu
cd "$(dirname "$0")/.."
deb=${1:-$(ls build-deb/sntpclient_*_amd64.deb)}
[ -f "$deb" ] || { echo "check-deb-install.sh: no package; run make deb" >&2; exit 2; }
top=$PWD/build-chroot
base=$top/base
run=$top/run
# The archive this machine's apt already uses, so that no host is written here.
mirror=$(./scripts/apt-archive.sh) || { echo "check-deb-install.sh: no bookworm source in /etc/apt" >&2; exit 2; }
version=$(dpkg-deb -f "$deb" Version)

./scripts/install-deps.sh package-install
if [ ! -x "$base/usr/bin/apt-get" ]; then
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror"
fi

unmount() {
    for dir in "$run/dev" "$run/proc"; do
        if mountpoint -q "$dir"; then umount "$dir"; fi
    done
}
trap unmount EXIT
unmount
rm -rf "$run"
cp -a "$base" "$run"
mount -t proc proc "$run/proc"
mount --bind /dev "$run/dev"
cp /etc/resolv.conf "$run/etc/resolv.conf"
# No service of any package starts inside the chroot.
printf '#!/bin/sh\nexit 101\n' > "$run/usr/sbin/policy-rc.d"
chmod +x "$run/usr/sbin/policy-rc.d"
cp "$deb" "$run/tmp/"

inside() {
    chroot "$run" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -c "$1"
}
failures=""
check() {  # check NAME COMMAND: runs COMMAND inside, records the outcome
    if inside "$2"; then echo "PASS: $1"; else echo "FAIL: $1"; failures="$failures
  $1"; fi
}
# Every file on the system, for comparing before and after.
snapshot='find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /var/cache/apt -o -path /var/lib/apt/lists -o -path /var/lib/dpkg \) -prune -o ! -type d -print | sort'

inside 'apt-get update -q >/dev/null'
inside "dpkg-query -W -f '\${Package}\n' | sort > /tmp/packages.before"

echo "== apt-get install --no-install-recommends ./$(basename "$deb")"
inside "apt-get install -y -q --no-install-recommends /tmp/$(basename "$deb")" > "$top/install.log" 2>&1 \
    || { tail -20 "$top/install.log"; exit 1; }
inside "dpkg-query -W -f '\${Package}\n' | sort > /tmp/packages.after"
inside 'comm -13 /tmp/packages.before /tmp/packages.after' > "$top/pulled-in.txt"
echo "$(wc -l < "$top/pulled-in.txt") packages installed; list in $top/pulled-in.txt"
check "no compiler or -dev package was pulled in" \
    '! comm -13 /tmp/packages.before /tmp/packages.after | grep -E -e "-dev$" -e "^(gcc|g\+\+|cpp|clang|cmake|make|binutils)(-[0-9]+)?$"'
check "a Japanese font came as a dependency" \
    'dpkg-query -W -f "\${db:Status-Status}\n" fonts-ipafont-gothic fonts-noto-cjk fonts-vlgothic 2>/dev/null | grep -qx installed'
check "Qt's Japanese translation came as a dependency" \
    'test -f /usr/share/qt6/translations/qtbase_ja.qm'

echo "== sntpclient --version (no display)"
inside 'timeout 10 sntpclient --version > /tmp/version.out 2>&1; echo "exit status $?" >> /tmp/version.out; cat /tmp/version.out'
check "sntpclient --version prints $version" "grep -q 'sntpclient $version' /tmp/version.out"

echo "== the window under Xvfb"
inside 'apt-get install -y -q --no-install-recommends xvfb imagemagick' > "$top/xvfb.log" 2>&1
inside "$snapshot" > "$top/files.installed"
inside 'Xvfb :7 -screen 0 800x600x24 -nolisten tcp > /tmp/xvfb.out 2>&1 & echo $! > /tmp/xvfb.pid
        sleep 2
        DISPLAY=:7 sntpclient > /tmp/window.out 2>&1 & echo $! > /tmp/window.pid
        sleep 4'
check "the window is still running after 4 s" 'kill -0 "$(cat /tmp/window.pid)"'
inside 'DISPLAY=:7 import -window root /tmp/screenshot.png' && cp "$run/tmp/screenshot.png" docs/fresh-install.png \
    && echo "screenshot: docs/fresh-install.png"
inside 'kill "$(cat /tmp/window.pid)" "$(cat /tmp/xvfb.pid)"; sleep 1; cat /tmp/window.out' || true

echo "== apt-get remove sntpclient"
inside 'dpkg -L sntpclient' | while read -r path; do
    [ -d "$run$path" ] || echo "$path"
done | sort > "$top/files.package"
inside 'apt-get remove -y -q sntpclient' > "$top/remove.log" 2>&1
inside "$snapshot" > "$top/files.removed"
comm -23 "$top/files.installed" "$top/files.removed" > "$top/files.gone"
comm -13 "$top/files.installed" "$top/files.removed" > "$top/files.new"
echo "the package had $(wc -l < "$top/files.package") files; $(wc -l < "$top/files.gone") went with it"
if cmp -s "$top/files.package" "$top/files.gone"; then
    echo "PASS: the files removed are exactly the package's files"
else
    diff "$top/files.package" "$top/files.gone" || true
    echo "FAIL: the files removed differ from the package's files"
    failures="$failures
  remove"
fi
if [ -s "$top/files.new" ]; then
    echo "files that appeared on remove (trigger caches):"; cat "$top/files.new"
fi

if [ -n "$failures" ]; then
    echo "check-deb-install.sh: failed:$failures"
    exit 1
fi
echo "check-deb-install.sh: all passed"
