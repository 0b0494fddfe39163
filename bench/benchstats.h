#pragma once

#include <exchange/samples.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Repeated-run summaries, printed in the one line form scripts/bench.sh tabulates:
// "@figure<TAB>label<TAB>unit<TAB>median<TAB>min<TAB>max<TAB>runs<TAB>aim-op<TAB>aim"
namespace bench {

using Clock = std::chrono::steady_clock;

// This process's resident memory in kB, -1 when it cannot be read.
inline long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

inline double MillisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    int runs = 0;
};

inline Summary Summarise(const std::vector<double> &values)
{
    const Spread spread = SpreadOf(values);
    return {spread.median, spread.min, spread.max, int(values.size())};
}

// The value below which `fraction` of `values` lie (nearest rank); 0 for none.
inline double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(fraction * double(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// `aimOp` is ">=", "<=" or "-" (no aim); the aim is reported against, never asserted.
inline void PrintFigure(const std::string &label, const std::string &unit, const Summary &s,
                        const char *aimOp = "-", double aim = 0)
{
    std::printf("@figure\t%s\t%s\t%.6g\t%.6g\t%.6g\t%d\t%s\t%g\n", label.c_str(), unit.c_str(),
                s.median, s.min, s.max, s.runs, aimOp, aim);
    std::fflush(stdout);
}

} // namespace bench
