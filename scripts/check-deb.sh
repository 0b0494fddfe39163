#!/bin/sh
# Checks the package `make deb` built: its file list, its control fields, that
# the version everywhere is project()'s, that the command line needs no window
# library and no binary has a RUNPATH, the licence, lintian (errors fail) and
# the AppStream metadata. Usage: check-deb.sh [BUILD_DIR] (default build-deb).
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-deb}

fail() { echo "check-deb.sh: $*" >&2; exit 1; }

# Its own tools, which building the package does not need.
./scripts/install-deps.sh package-check

version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
app_id=$(sed -n 's/^SNTP_APP_ID:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no VERSION in project() of CMakeLists.txt"
[ -n "$app_id" ] || fail "no SNTP_APP_ID in $build/CMakeCache.txt"
deb="$build/sntpclient_${version}_amd64.deb"
[ -f "$deb" ] || fail "$deb is missing"
echo "== $deb"

# Exactly these files, no more and no fewer (directories aside).
expected=$(sort <<LIST
./usr/bin/sntpclient
./usr/lib/sntpclient/sntpclient-window
./usr/share/applications/$app_id.desktop
./usr/share/doc/sntpclient/changelog.gz
./usr/share/doc/sntpclient/copyright
./usr/share/icons/hicolor/scalable/apps/sntpclient.svg
./usr/share/man/ja/man1/sntpclient.1.gz
./usr/share/man/man1/sntpclient.1.gz
./usr/share/metainfo/$app_id.metainfo.xml
LIST
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
echo "$actual"
if [ "$actual" != "$expected" ]; then
    echo "$expected" > "$build/files.expected"
    echo "$actual" > "$build/files.actual"
    diff -u "$build/files.expected" "$build/files.actual" >&2 || true
    fail "the file list differs from the expected one"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = sntpclient ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
echo "Depends: $depends"
# Computed by dpkg-shlibdeps: the C and C++ runtimes, Qt's libraries and
# OpenSSL's, and nothing from the build stack; and by hand a Japanese font and
# Qt's translations.
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libssl3 qt6-translations-l10n; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$needed\( \|$\)" \
        || fail "Depends lacks $needed"
done
echo "$depends" | tr ',' '\n' | grep -q "^ *fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic$" \
    || fail "Depends lacks the Japanese fonts"
build_stack=$(echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//' \
    | grep -E -e '-dev$' -e '^(gcc|g\+\+|cpp|clang|cmake|make|qt6-base-dev-tools)(-[0-9]+)?$' || true)
[ -z "$build_stack" ] || fail "Depends has build packages: $build_stack"

# The version reaches the metadata and the changelog too.
unpacked="$build/deb-contents"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
metainfo="$unpacked/usr/share/metainfo/$app_id.metainfo.xml"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo lacks release $version"
zcat "$unpacked/usr/share/doc/sntpclient/changelog.gz" | head -1 | grep -q "^sntpclient ($version)" \
    || fail "changelog does not start with version $version"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "metainfo lacks project_license MIT"
grep -q '^License: MIT$' "$unpacked/usr/share/doc/sntpclient/copyright" || fail "copyright lacks License: MIT"

echo "== the binaries: no RUNPATH, and a command line without the window's libraries"
for binary in usr/bin/sntpclient usr/lib/sntpclient/sntpclient-window; do
    if readelf -d "$unpacked/$binary" | grep -q -E 'RUNPATH|RPATH'; then fail "$binary has a RUNPATH"; fi
done
window_libraries=$(readelf -d "$unpacked/usr/bin/sntpclient" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' \
    | grep -E 'Qt6(Gui|Widgets|Charts|Svg|OpenGL)|libX11|libEGL|libGL' || true)
[ -z "$window_libraries" ] || fail "sntpclient needs window libraries: $window_libraries"

echo "== desktop-file-validate, man --warnings, the Japanese page's sections"
desktop-file-validate "$unpacked/usr/share/applications/$app_id.desktop"
for page in man1/sntpclient.1.gz ja/man1/sntpclient.1.gz; do
    man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 \
        -l "$unpacked/usr/share/man/$page" 2>&1 >/dev/null)
    [ -z "$man_warnings" ] || fail "the man page $page has warnings: $man_warnings"
done
./scripts/check-man-sections.sh "$unpacked/usr/share/man/man1/sntpclient.1.gz" \
    "$unpacked/usr/share/man/ja/man1/sntpclient.1.gz"
# What `man -L ja sntpclient` opens once the package is installed; man-db
# looks in ja/ only when it can set the locale, made here as the build's own.
locales="$build/man-locale"
mkdir -p "$locales"
localedef -i ja_JP -f UTF-8 "$locales/ja_JP.UTF-8" >/dev/null 2>&1 || [ -d "$locales/ja_JP.UTF-8" ] \
    || fail "no ja_JP.UTF-8 locale could be made for man -L ja"
man_dir=$(cd "$unpacked/usr/share/man" && pwd)
found=$(LOCPATH="$locales" MANPATH="$man_dir" man -L ja_JP.UTF-8 -w sntpclient)
[ "$found" = "$man_dir/ja/man1/sntpclient.1.gz" ] \
    || fail "man -L ja finds '$found', not the Japanese page"

echo "== lintian"
lintian --fail-on error --display-info --pedantic "$deb"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$metainfo"
echo "check-deb.sh: $deb is complete"
