#!/bin/sh
# Builds fuzz_datagram (the fuzz preset, in build-fuzz) and fuzzes the
# datagram path for SECONDS seconds, starting from fuzz/corpus/. Exits
# non-zero when the fuzzer finds an input that crashes, trips a sanitizer or
# fails one of the target's checks, after printing where that input was saved.
# Usage: fuzz.sh [SECONDS]
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
cd "$root"

# Only the fuzz target and the plain C++ libraries it links are built.
cmake --preset fuzz -DSNTP_WARNINGS_AS_ERRORS="${WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz --target fuzz_datagram -j "$(nproc)"

# The seeds stay as committed; what the fuzzer adds goes to a work copy.
corpus="$build/fuzz/corpus"
artifacts="$build/fuzz/artifacts"
mkdir -p "$corpus" "$artifacts"
rm -f "$artifacts"/*
cp "$root"/fuzz/corpus/* "$corpus"/

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# Every seed once as it is, the longest UDP payload over IPv4 (65507 bytes)
# among them: the fuzzing below truncates inputs to max_len.
"$build/fuzz/fuzz_datagram" -artifact_prefix="$artifacts/" "$root"/fuzz/corpus/* \
    >"$build/fuzz/seeds.log" 2>&1 || { status=$?; tail -n 20 "$build/fuzz/seeds.log" >&2; }

# Inputs are a 27-byte control block and then the datagram. Datagrams beyond
# a header, a MAC and a few extension fields only lengthen the dump, and the
# time per input grows with its length, so 2 KB is explored.
max_len=$((27 + 2048))
[ "$status" -ne 0 ] ||
    "$build/fuzz/fuzz_datagram" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" || status=$?

found=$(find "$artifacts" -type f | sort)
if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    echo "fuzz.sh: fuzz_datagram failed (exit status $status)." >&2
    for input in $found; do
        echo "fuzz.sh: reproduce with: $build/fuzz/fuzz_datagram $input" >&2
    done
    [ "$status" -ne 0 ] || status=1
    exit "$status"
fi
echo "fuzz.sh: no failure in $seconds s; corpus now $(find "$corpus" -type f | wc -l) inputs in $corpus"
