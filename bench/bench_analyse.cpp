// Microseconds to analyse and report one matching reply into lines that are kept.
#include "benchstats.h"
#include "samplereply.h"

#include <exchange/analysis.h>
#include <exchange/report.h>
#include <exchange/timescale.h>

#include <cstdio>
#include <string>
#include <vector>

int main()
{
    const SampleExchange sample = MakeSampleExchange();
    const double epochOffset = ComputeEpochOffset();
    LogLines lines;
    lines.reserve(64);

    auto analyseOnce = [&] {
        lines.clear(); // keeps the capacity, as reused lines would
        if (const auto reply = AnalyseResponse(sample.request, sample.from, sample.reply, sample.arrival, epochOffset))
            ReportResponse(*reply, lines);
    };

    analyseOnce();
    // A reply that is not recognised gets one line; then nothing was measured.
    if (lines.size() < 10) {
        std::fprintf(stderr, "bench_analyse: the sample reply was not analysed (%zu lines)\n",
                     lines.size());
        return 1;
    }
    const std::size_t linesPerReply = lines.size();

    constexpr int warmUp = 2000;
    constexpr int perRun = 20000;
    constexpr int runs = 15;
    for (int i = 0; i < warmUp; ++i)
        analyseOnce();

    std::vector<double> microseconds;
    std::size_t total = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = bench::Clock::now();
        for (int i = 0; i < perRun; ++i) {
            analyseOnce();
            total += lines.size();
        }
        const auto stop = bench::Clock::now();
        microseconds.push_back(bench::MillisecondsBetween(start, stop) * 1000 / perRun);
    }
    if (total != linesPerReply * perRun * runs) {
        std::fprintf(stderr, "bench_analyse: the line count changed between calls\n");
        return 1;
    }

    std::printf("analyse: %zu lines per reply, %d calls per run\n", linesPerReply, perRun);
    bench::PrintFigure("analyse+report one reply", "us", bench::Summarise(microseconds), "<=", 50);
    return 0;
}
