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

# The tool's own binary as the benchmark's argument.
with_tool() {
    "$@" "$build/bin/sntpclient"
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
run bench_processflood with_tool
run bench_peers in_namespace
run bench_nts in_namespace
run bench_querystartup

# Start-up: on a virtual X server of its own where Xvfb is installed (the
# window maps there as on a desktop), offscreen otherwise; the window and a
# Qt Widgets hello take turns, one process each, and each figure is the
# median over the runs.
xvfb_pid=""
if command -v Xvfb >/dev/null; then
    display=90
    while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
    xvfb_pid=$!
    i=0
    while [ ! -e "/tmp/.X11-unix/X$display" ] && [ "$i" -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    startup_env="QT_QPA_PLATFORM=xcb DISPLAY=:$display"
    where="on X (Xvfb)"
else
    startup_env="QT_QPA_PLATFORM=offscreen"
    where="offscreen (no Xvfb)"
fi
echo "Running bench_startup and bench_hello $startup_runs times each, $where"
: >"$logs/bench_startup.out"
i=0
while [ "$i" -lt "$startup_runs" ]; do
    for program in bench_startup bench_hello; do
        env $startup_env "$bin/$program" "$logs/$program.smaps" >>"$logs/bench_startup.out" \
            2>>"$logs/bench_startup.err" || echo "  $program run $i failed"
    done
    i=$((i + 1))
done
[ -z "$xvfb_pid" ] || kill "$xvfb_pid"
# summarise KEY FIELD label unit scale aim-op aim: the median of FIELD's value
# on the lines that start with KEY; FIELD "rss_ratio" pairs each window run
# with the hello run after it.
summarise() {
    awk -v key="$1" -v field="$2" -v label="$3" -v unit="$4" -v scale="$5" -v op="$6" -v aim="$7" '
        function value(name,   i) { for (i = 2; i < NF; i += 2) if ($i == name) return $(i + 1); return "" }
        field == "rss_ratio" && $1 == "startup" { window = value("rss_kb") }
        field == "rss_ratio" && $1 == "hello" && window != "" { v[n++] = window / value("rss_kb"); window = "" }
        field != "rss_ratio" && $1 == key && value(field) != "" { v[n++] = value(field) * scale }
        END {
            if (n == 0) exit 1
            for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
            med = n % 2 ? v[int(n / 2)] : (v[n / 2 - 1] + v[n / 2]) / 2
            printf "%s\t%s\t%.6g\t%.6g\t%.6g\t%d\t%s\t%s\n", label, unit, med, v[0], v[n - 1], n, op, aim
        }' "$logs/bench_startup.out"
}
if summarise startup ready_ms "start to Ready (process start)" ms 1 "<=" 300 >>"$figures" &&
   summarise hello exposed_ms "hello: start to exposed" ms 1 - 0 >>"$figures"; then
    summarise startup exposed_ms "window: start to exposed" ms 1 - 0 >>"$figures"
    summarise startup rss_kb "resident memory at Ready" MB 0.001024 "<=" 60 >>"$figures"
    summarise hello rss_kb "hello: resident memory, exposed" MB 0.001024 - 0 >>"$figures"
    summarise startup rss_ratio "resident memory, window / hello" ratio 1 "<=" 1.15 >>"$figures"
    tick=$(awk '$1 == "startup" { print $NF; exit }' "$logs/bench_startup.out")
    echo "  $where; process start time read to the clock tick: ${tick} ms"
    # Where the window's resident memory beyond the hello's lies, by mapping, in the last run of each.
    echo "  resident beyond the hello's, by mapping (kB, window - hello):"
    awk '
        function name(line,   n, f) { n = split(line, f, " "); if (n < 6) return "[anon]"; sub(".*/", "", f[n]); return f[n] }
        FNR == 1 { side = (FILENAME ~ /hello/) ? "hello" : "window" }
        /^[0-9a-f]+-[0-9a-f]+ / { mapping = name($0); next }
        /^Rss:/ { rss[mapping, side] += $2; names[mapping] = 1 }
        END { for (m in names) { d = rss[m, "window"] - rss[m, "hello"]; if (d >= 100) printf "    %6d  %s\n", d, m } }' \
        "$logs/bench_startup.smaps" "$logs/bench_hello.smaps" | sort -rn | head -n 10
else
    failed="$failed bench_startup"
fi

# Fuzzing: the datagram path for 30 s on one core, its executions a second.
if command -v clang++ >/dev/null; then
    echo "Running the fuzzer for 30 s (log: $logs/fuzz.log)"
    if "$root/scripts/fuzz.sh" 30 >"$logs/fuzz.log" 2>&1; then
        # Each target's rate comes before the line that names it; only the
        # datagram path has an aim.
        awk '/stat::average_exec_per_sec/ { rate = $2 }
             /^fuzz.sh: fuzz_[a-z]*: no failure/ {
                 target = $2; sub(/:$/, "", target)
                 aim = target == "fuzz_datagram" ? ">=\t5000" : "-\t0"
                 printf "fuzzing, one core: %s\texec/s\t%s\t%s\t%s\t1\t%s\n", target, rate, rate, rate, aim }' \
            "$logs/fuzz.log" >>"$figures"
    else
        failed="$failed fuzz"
        tail -n 5 "$logs/fuzz.log"
    fi
else
    echo "clang++ is not installed: no fuzzing figure"
fi

echo
awk -F '\t' '
    BEGIN {
        printf "%-44s %9s %11s %11s %11s %4s  %-10s %s\n", "figure", "unit", "median", "min", "max", "runs", "aim", "verdict"
        rule = sprintf("%125s", ""); gsub(/ /, "-", rule); print rule
    }
    {
        aim = $7 == "-" ? "" : $7 " " $8
        verdict = ""
        if ($7 == ">=") verdict = ($3 >= $8) ? "met" : "MISSED"
        if ($7 == "<=") verdict = ($3 <= $8) ? "met" : "MISSED"
        printf "%-44s %9s %11.4g %11.4g %11.4g %4d  %-10s %s\n", $1, $2, $3, $4, $5, $6, aim, verdict
    }' "$figures"
echo "(medians; the raw output is in $logs)"

if [ -n "$failed" ]; then
    echo "Could not measure:$failed"
    exit 1
fi
