#!/bin/sh
# Builds the fuzz targets (the fuzz preset, in build-fuzz) and fuzzes each for
# SECONDS seconds, starting from its seed corpus: fuzz_datagram (the path of
# an arriving datagram) from fuzz/corpus/, fuzz_keresponse (a key-exchange
# server's response) from fuzz/corpus-keresponse/, fuzz_ntsreply (an NTS
# server's reply) from fuzz/corpus-ntsreply/, fuzz_csv (a saved run's CSV
# file) from fuzz/corpus-csv/, fuzz_options (the command line's arguments)
# from fuzz/corpus-options/. Exits non-zero when any finds
# an input that crashes, trips a sanitizer or fails one of the target's
# checks, after printing where that input was saved.
# Usage: fuzz.sh [SECONDS]
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
cd "$root"

# Only the fuzz targets and the plain C++ libraries they link are built.
cmake --preset fuzz -DSNTP_WARNINGS_AS_ERRORS="${WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz --target fuzz_datagram fuzz_keresponse fuzz_ntsreply fuzz_csv fuzz_options -j "$(nproc)"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz TARGET SEEDS MAX_LEN: every seed once as it is (the longest among them
# too: the fuzzing truncates inputs to MAX_LEN), then SECONDS of fuzzing.
fuzz() {
    target=$1
    seeds=$2
    max_len=$3
    # The seeds stay as committed; what the fuzzer adds goes to a work copy.
    corpus="$build/fuzz/corpus-$target"
    artifacts="$build/fuzz/artifacts-$target"
    mkdir -p "$corpus" "$artifacts"
    rm -f "$artifacts"/*
    cp "$seeds"/* "$corpus"/
    status=0
    "$build/fuzz/$target" -artifact_prefix="$artifacts/" "$seeds"/* \
        >"$build/fuzz/seeds-$target.log" 2>&1 || { status=$?; tail -n 20 "$build/fuzz/seeds-$target.log" >&2; }
    [ "$status" -ne 0 ] ||
        "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" || status=$?
    found=$(find "$artifacts" -type f | sort)
    if [ "$status" -ne 0 ] || [ -n "$found" ]; then
        echo "fuzz.sh: $target failed (exit status $status)." >&2
        for input in $found; do
            echo "fuzz.sh: reproduce with: $build/fuzz/$target $input" >&2
        done
        return 1
    fi
    echo "fuzz.sh: $target: no failure in $seconds s; corpus now $(find "$corpus" -type f | wc -l) inputs in $corpus"
}

failed=0
# Inputs are a 27-byte control block and then the datagram. Datagrams beyond
# a header, a MAC and a few extension fields only lengthen the dump, and the
# time per input grows with its length, so 2 KB is explored.
fuzz fuzz_datagram "$root/fuzz/corpus" $((27 + 2048)) || failed=1
# Real responses run to about 900 bytes with eight cookies; 8 KB leaves room
# for many more records, and the framing's limit is reached by a record's length.
fuzz fuzz_keresponse "$root/fuzz/corpus-keresponse" 8192 || failed=1
# A mode byte, then a reply (about 450 bytes from chronyd and ntpsec) or a
# header and encrypted fields, and two bytes choosing the byte to change.
fuzz fuzz_ntsreply "$root/fuzz/corpus-ntsreply" 2048 || failed=1
# A chunk-size byte, then the text: a few dozen rows take every path of the reader.
fuzz fuzz_csv "$root/fuzz/corpus-csv" 4096 || failed=1
# Arguments split at NUL bytes; a long command line adds nothing a short one lacks.
fuzz fuzz_options "$root/fuzz/corpus-options" 1024 || failed=1
exit "$failed"
