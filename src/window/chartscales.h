#pragma once

#include <string>
#include <vector>

// Axis ranges, ticks and labels for the offset chart, in plain C++. Ranges
// that follow the data end on round values, so that they move only when the
// data crosses one rather than with every new sample.

struct TimeTick {
    double value;      // base-2000 seconds
    std::string label; // the UTC+9 wall clock, as the log writes it
};

struct TimeAxisLayout {
    double min = 0;
    double max = 0;
    double step = 0;
    std::vector<TimeTick> ticks; // `step` apart, from the first whole step at or after min to the last before max
    std::string title;           // names the frame, and the day when all ticks share one
};

// A readable time axis over receive times `first` to `last` (base-2000
// seconds) with at most `maxTicks` steps: steps of 1 s up to days, labels
// "16:16:22", "16:15", "12/20 16:15" when the range crosses midnight, or
// "2026/12/20" for steps of a day or more. Never shorter than 10 s; the
// data keeps clear of either end, by less than half a step.
TimeAxisLayout LayOutTimeAxis(double first, double last, int maxTicks = 6);

// The same labels and steps over the range `min` to `max` as it is: the
// zoomed or panned axis, with at most `maxTicks` ticks inside it.
TimeAxisLayout TimeAxisWithin(double min, double max, int maxTicks = 6);

// The shortest time range the axis shows, zoomed or not.
inline constexpr double MinTimeSpan = 10;

// A point's time: "2026/12/20 16:16:22.123" in UTC+9, to the nearest millisecond.
std::string PointTimeText(double base2000);

struct ValueAxisLayout {
    double min = 0;
    double max = 0;
    double step = 0; // 1, 2 or 5 times a power of ten

    int Intervals() const;
    // The tick at `index` steps above min, as an exact multiple of the step.
    double Tick(int index) const;
};

// A range over `least` to `greatest` in `maxTicks` steps or fewer, each a
// round number, with the data a step clear of either end; never narrower
// than `minSpan`.
ValueAxisLayout LayOutValueAxis(double least, double greatest, double minSpan, int maxTicks = 6);

// A range over `least` to `greatest` in exactly `intervals` round steps, so
// that its ticks fall on another axis's grid: from 0 unless a value lies
// below it, and with the data below the top; never narrower than `minSpan`.
ValueAxisLayout LayOutAxisFromZero(double least, double greatest, double minSpan, int intervals);

// A value axis's tick labels: in s, ms or µs as its range fits, with as
// many decimals as its step needs and never more than three.
struct AxisUnit {
    double seconds; // the unit's length
    const char *symbol;
    int decimals;
};
AxisUnit UnitForAxis(const ValueAxisLayout &layout);
// "-0.5 ms"
std::string AxisLabel(double seconds, const AxisUnit &unit);
