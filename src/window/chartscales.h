#pragma once

#include <string>
#include <vector>

// Axis ranges and ticks for the offset chart, in plain C++. Ranges end on
// whole ticks, so that they move only when the data crosses a tick rather
// than with every new sample: each move makes the chart recompute every point.

struct TimeTick {
    double value;      // base-2000 seconds
    std::string label; // the UTC+9 wall clock, as the log writes it
};

struct TimeAxisLayout {
    double min = 0;
    double max = 0;
    double step = 0;
    std::vector<TimeTick> ticks; // from min to max, `step` apart
    std::string title;           // names the frame, and the day when all ticks share one
};

// A readable time axis over receive times `first` to `last` (base-2000
// seconds) with at most `maxTicks` steps: steps of 1 s up to days, labels
// "16:16:22", "16:15", "12/20 16:15" when the range crosses midnight, or
// "2026/12/20" for steps of a day or more. Never shorter than 10 s; the
// data keeps a step clear of either end.
TimeAxisLayout LayOutTimeAxis(double first, double last, int maxTicks = 6);

struct ValueAxisLayout {
    double min = 0;
    double max = 0;
    double step = 0; // 1, 2 or 5 times a power of ten
};

// A range over `least` to `greatest` in `maxTicks` steps or fewer, each a
// round number, with the data a step clear of either end; never narrower
// than `minSpan`.
ValueAxisLayout LayOutValueAxis(double least, double greatest, double minSpan, int maxTicks = 6);
