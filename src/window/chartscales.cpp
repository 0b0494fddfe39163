#include "chartscales.h"

#include <exchange/samples.h>
#include <exchange/timescale.h>
#include <platform/textformat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
constexpr double SecondsPerMinute = 60;
constexpr double SecondsPerDay = 86400;
constexpr int MaxDecimals = 3;

// Steps a reader counts in: seconds, minutes and hours that divide the next
// unit, then days and weeks.
constexpr std::array<double, 24> TimeSteps = {
    1, 2, 5, 10, 15, 30,
    60, 120, 300, 600, 900, 1800,
    3600, 7200, 10800, 14400, 21600, 28800, 43200,
    86400, 2 * 86400, 7 * 86400, 14 * 86400, 28 * 86400,
};

// The UTC+9 wall clock at a tick, which lies on a whole second.
CivilTime TickTime(double base2000)
{
    return WallClockAt(std::int64_t(std::floor(base2000)));
}

bool SameDay(const CivilTime &a, const CivilTime &b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string Printed(const char *format, auto... values)
{
    std::array<char, 64> buffer;
    const int n = std::snprintf(buffer.data(), buffer.size(), format, values...);
    return std::string(buffer.data(), std::size_t(n));
}

std::string DateText(const CivilTime &date)
{
    return Printed("%04d/%02u/%02u", date.year, date.month, date.day);
}

std::string TickLabel(const CivilTime &at, double step, bool withDate)
{
    if (step >= SecondsPerDay)
        return DateText(at);
    const std::string date = withDate ? Printed("%02u/%02u ", at.month, at.day) : "";
    if (step >= SecondsPerMinute)
        return date + Printed("%d:%02d", at.hour, at.minute);
    return date + Printed("%d:%02d:%02d", at.hour, at.minute, at.second);
}

// Whole steps from the last multiple of `step` below `least` to the first
// one above `greatest`, so that no point sits on the plot's edge.
void SpanInSteps(double least, double greatest, double step, double &min, double &max)
{
    min = (std::ceil(least / step) - 1) * step;
    max = (std::floor(greatest / step) + 1) * step;
}

// The grid a range that follows the data ends on: the longest step of the
// list within a quarter of the ticks' step, so that the data fills most of
// the plot, and the range still moves only now and then as samples come.
double EndStepFor(double tickStep)
{
    double end = TimeSteps.front();
    for (double step : TimeSteps) {
        if (step <= tickStep / 4)
            end = step;
    }
    return end;
}

// The first step of the list that cuts `span` into at most `steps` steps.
double TimeStepFor(double span, int steps)
{
    for (double step : TimeSteps) {
        if (span / step <= steps)
            return step;
    }
    // Past four weeks a step, keep doubling: a clock may have been stepped by years.
    double step = TimeSteps.back();
    while (span / step > steps)
        step *= 2;
    return step;
}

// Ticks at the whole steps from min to max, labelled, and the axis's title.
void LabelTimeAxis(TimeAxisLayout &layout)
{
    const CivilTime start = TickTime(layout.min);
    const CivilTime end = TickTime(layout.max);
    const bool oneDay = SameDay(start, end);
    const auto first = std::int64_t(std::ceil(layout.min / layout.step));
    for (std::int64_t i = first; double(i) * layout.step <= layout.max; ++i) {
        const double value = double(i) * layout.step;
        layout.ticks.push_back({value, TickLabel(TickTime(value), layout.step, !oneDay)});
    }
    layout.title = oneDay && layout.step < SecondsPerDay
        ? "受信時刻 " + DateText(start) + " (UTC+9)"
        : "受信時刻 (UTC+9)";
}

// The decimals a step of `step` units needs: none for 1, 2 or 5 and their
// multiples of ten, one for 0.5, and so on.
int DecimalsFor(double step)
{
    return std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
}
} // namespace

TimeAxisLayout LayOutTimeAxis(double first, double last, int maxTicks)
{
    const double span = std::max(last - first, MinTimeSpan);
    TimeAxisLayout layout;
    // The data at least half the ends' grid from either end, so that no
    // marker is cut in half, and the two margins less than a step.
    layout.step = TimeStepFor(span, maxTicks - 1);
    const double end = EndStepFor(layout.step);
    SpanInSteps(first - end / 2, std::max(last, first + span) + end / 2, end, layout.min, layout.max);
    LabelTimeAxis(layout);
    return layout;
}

TimeAxisLayout TimeAxisWithin(double min, double max, int maxTicks)
{
    TimeAxisLayout layout;
    layout.min = min;
    layout.max = max;
    layout.step = TimeStepFor(max - min, maxTicks - 1);
    LabelTimeAxis(layout);
    return layout;
}

std::string PointTimeText(double base2000)
{
    const auto milliseconds = std::int64_t(std::llround(base2000 * 1000));
    const auto seconds = std::int64_t(std::floor(double(milliseconds) / 1000));
    const CivilTime t = WallClockAt(seconds);
    return FormatGeneralDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second)
        + Printed(".%03d", int(milliseconds - seconds * 1000));
}

int ValueAxisLayout::Intervals() const
{
    return int(std::llround((max - min) / step));
}

double ValueAxisLayout::Tick(int index) const
{
    return double(std::llround(min / step) + index) * step;
}

ValueAxisLayout LayOutValueAxis(double least, double greatest, double minSpan, int maxTicks)
{
    const double span = std::max(greatest - least, minSpan);
    const double rough = span / (maxTicks - 2);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    ValueAxisLayout layout;
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        layout.step = factor * power;
        if (span / layout.step <= maxTicks - 2)
            break;
    }
    // Centre a range widened to minSpan on the data.
    const double middle = least + (greatest - least) / 2;
    SpanInSteps(std::min(least, middle - span / 2), std::max(greatest, middle + span / 2),
                layout.step, layout.min, layout.max);
    return layout;
}

ValueAxisLayout LayOutAxisFromZero(double least, double greatest, double minSpan, int intervals)
{
    // Two steps at least, so that a value below zero leaves room above it.
    intervals = std::max(intervals, 2);
    const double low = std::min(least, 0.0);
    const double rough = std::max(greatest - low, minSpan) / intervals;
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    while (true) {
        for (double factor : {1.0, 2.0, 5.0}) {
            const double step = factor * power;
            if (step * intervals < minSpan)
                continue;
            // Rounding must not count a value on a tick as one past it, nor the reverse.
            const double slack = step * 1e-9;
            const double below = least < 0 ? std::ceil(-least / step - 1e-9) : 0;
            if ((intervals - below) * step > greatest + slack)
                return {-below * step, (intervals - below) * step, step};
        }
        power *= 10;
    }
}

AxisUnit UnitForAxis(const ValueAxisLayout &layout)
{
    DurationUnit unit = UnitFor(std::max(std::abs(layout.min), std::abs(layout.max)));
    // A step too fine for three decimals reads in the next smaller unit, which
    // is the one of half the unit's length.
    while (DecimalsFor(layout.step / unit.seconds) > MaxDecimals && unit.seconds > UnitFor(0).seconds)
        unit = UnitFor(unit.seconds / 2);
    return {unit.seconds, unit.symbol, std::min(DecimalsFor(layout.step / unit.seconds), MaxDecimals)};
}

std::string AxisLabel(double seconds, const AxisUnit &unit)
{
    std::array<char, 64> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds / unit.seconds,
                                   std::chars_format::fixed, unit.decimals).ptr;
    std::string text(buffer.data(), end);
    // A tick that rounds to zero is zero, without a sign.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text + " " + unit.symbol;
}
