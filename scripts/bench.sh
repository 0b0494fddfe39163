#!/bin/sh
# Builds the benchmarks (the release preset, in build-release), runs each and
# prints their figures as a table. Timings are reported against their aims,
# never asserted; the script fails only when a benchmark could not measure at
# all. Usage: bench.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
cd "$root"
logs="$build/bench-logs"
mkdir -p "$logs"
startup_runs=${STARTUP_RUNS:-9}

echo "Configuring and building the benchmarks in $build (log: $logs/build.log)"
if ! { cmake --preset release -DSNTP_WARNINGS_AS_ERRORS="${WERROR:-OFF}" &&
       cmake --build --preset release -j "$(nproc)"; } >"$logs/build.log" 2>&1; then
    tail -n 40 "$logs/build.log"
    exit 1
fi

# The chronyd helper looks in the build tree, on PATH and in SNTP_CHRONYD.
if chronyd=$("$root/scripts/fetch-chronyd.sh" "$build/chrony" 2>"$logs/chronyd.log"); then
    export SNTP_CHRONYD="$chronyd"
else
    echo "chronyd could not be had; see $logs/chronyd.log"
fi
# ntpsec's ntpd, found in the build tree by the offset benchmark.
"$root/scripts/fetch-ntpsec.sh" "$build/ntpsec" >"$logs/ntpsec.log" 2>&1 ||
    echo "ntpd could not be had; see $logs/ntpsec.log"

export QT_QPA_PLATFORM=offscreen
bin="$build/bench"
figures="$logs/figures.tsv"
: >"$figures"
failed=""

# Runs one benchmark, through the wrapper command that follows its name if
# any: its notes are shown, its figures collected.
run() {
    name=$1
    shift
    echo "Running $name"
    if "$@" "$bin/$name" >"$logs/$name.out" 2>"$logs/$name.err"; then :; else
        failed="$failed $name"
        sed 's/^/  /' "$logs/$name.err" | tail -n 5
    fi
    grep -v '^@figure' "$logs/$name.out" | sed 's/^/  /' || true
    grep '^@figure' "$logs/$name.out" | cut -f2- >>"$figures" || true
}

# In a user and network namespace of its own, with its loopback up: there
# port 123 is free for the servers, and ntpd cannot set the clock.
in_namespace() {
    unshare -Urn sh -c 'ip link set lo up && exec "$@"' sh "$@"
}

run bench_analyse
run bench_addlog
run bench_exchange
run bench_offset
run bench_chart
run bench_receive
run bench_windowflood
run bench_peers in_namespace
run bench_nts in_namespace
run bench_querystartup

# Start-up: separate processes, one figure each; the median over the runs.
echo "Running bench_startup $startup_runs times"
: >"$logs/bench_startup.out"
i=0
while [ "$i" -lt "$startup_runs" ]; do
    "$bin/bench_startup" >>"$logs/bench_startup.out" 2>>"$logs/bench_startup.err" ||
        echo "  bench_startup run $i failed"
    i=$((i + 1))
done
summarise() { # column-number label unit scale aim-op aim
    awk -v col="$1" -v label="$2" -v unit="$3" -v scale="$4" -v op="$5" -v aim="$6" '
        $1 == "ready_ms" { v[n++] = $col * scale }
        END {
            if (n == 0) exit 1
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            med = n % 2 ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
            printf "%s\t%s\t%.6g\t%.6g\t%.6g\t%d\t%s\t%s\n", label, unit, med, v[0], v[n - 1], n, op, aim
        }' "$logs/bench_startup.out"
}
if summarise 2 "start to Ready (process start)" ms 1 "<=" 300 >>"$figures"; then
    summarise 4 "start to Ready (from main)" ms 1 - 0 >>"$figures"
    summarise 6 "resident memory at Ready" MB 0.001024 "<=" 60 >>"$figures"
    tick=$(awk '$1 == "ready_ms" { print $8; exit }' "$logs/bench_startup.out")
    echo "  process start time read to the clock tick: ${tick} ms"
else
    failed="$failed bench_startup"
fi

echo
awk -F '\t' '
    BEGIN {
        printf "%-34s %9s %11s %11s %11s %4s  %-10s %s\n", "figure", "unit", "median", "min", "max", "runs", "aim", "verdict"
        rule = sprintf("%115s", ""); gsub(/ /, "-", rule); print rule
    }
    {
        aim = $7 == "-" ? "" : $7 " " $8
        verdict = ""
        if ($7 == ">=") verdict = ($3 >= $8) ? "met" : "MISSED"
        if ($7 == "<=") verdict = ($3 <= $8) ? "met" : "MISSED"
        printf "%-34s %9s %11.4g %11.4g %11.4g %4d  %-10s %s\n", $1, $2, $3, $4, $5, $6, aim, verdict
    }' "$figures"
echo "(medians; the raw output is in $logs)"

if [ -n "$failed" ]; then
    echo "Could not measure:$failed"
    exit 1
fi
