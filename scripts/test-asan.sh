#!/bin/sh
# Builds the whole suite in BUILD_DIR with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it; any sanitizer report fails the run.
# Usage: test-asan.sh [BUILD_DIR]
set -eu
build=${1:-build-asan}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSNTP_SANITIZE=ON -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"

# A report aborts the test at once, so ctest sees it fail even where a test
# would otherwise carry on; leak reports count as failures too.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
# No leak suppressions: under the offscreen platform Qt, fontconfig and glib
# leave only reachable blocks at exit, which LeakSanitizer does not report.
# Should one of those libraries start to leak, suppress it by library name
# in a file given as LSAN_OPTIONS=suppressions=..., never the project's code.
export QT_QPA_PLATFORM=offscreen

# A suite that ran nothing under the sanitizers proves nothing.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
