#!/bin/sh
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (the asan preset, in build-asan) and runs it; any sanitizer report fails the
# run: the preset's options make a report abort the test at once, and count
# leak reports as failures too. WERROR=ON treats warnings as errors.
#
# No leak suppressions: under the offscreen platform Qt, fontconfig and glib
# leave only reachable blocks at exit, which LeakSanitizer does not report.
# Should one of those libraries start to leak, suppress it by library name
# in a file given as LSAN_OPTIONS=suppressions=..., never the project's code.
set -eu
cd "$(dirname "$0")/.."
cmake --preset asan -DSNTP_WARNINGS_AS_ERRORS="${WERROR:-OFF}" >/dev/null
cmake --build --preset asan -j "$(nproc)"
# A suite that ran nothing under the sanitizers proves nothing: the preset says so.
ctest --preset asan -j "$(nproc)"
