#include "chartscales.h"

#include <exchange/timescale.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
constexpr double SecondsPerMinute = 60;
constexpr double SecondsPerDay = 86400;
// The shortest time range shown, so that a lone sample sits inside a few ticks.
constexpr double MinTimeSpan = 10;

// Steps a reader counts in: seconds, minutes and hours that divide the next
// unit, then days and weeks.
constexpr std::array<double, 22> TimeSteps = {
    1, 2, 5, 10, 15, 30,
    60, 120, 300, 600, 900, 1800,
    3600, 7200, 10800, 21600, 43200,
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
} // namespace

TimeAxisLayout LayOutTimeAxis(double first, double last, int maxTicks)
{
    const double span = std::max(last - first, MinTimeSpan);
    TimeAxisLayout layout;
    layout.step = TimeSteps.back();
    for (double step : TimeSteps) {
        if (span / step <= maxTicks - 2) {
            layout.step = step;
            break;
        }
    }
    // Past four weeks a step, keep doubling: a clock may have been stepped by years.
    while (span / layout.step > maxTicks - 2)
        layout.step *= 2;
    SpanInSteps(first, std::max(last, first + span), layout.step, layout.min, layout.max);

    const CivilTime start = TickTime(layout.min);
    const CivilTime end = TickTime(layout.max);
    const bool oneDay = SameDay(start, end);
    const auto steps = std::int64_t(std::llround((layout.max - layout.min) / layout.step));
    for (std::int64_t i = 0; i <= steps; ++i) {
        const double value = layout.min + double(i) * layout.step;
        layout.ticks.push_back({value, TickLabel(TickTime(value), layout.step, !oneDay)});
    }
    layout.title = oneDay && layout.step < SecondsPerDay
        ? "受信時刻 " + DateText(start) + " (UTC+9)"
        : "受信時刻 (UTC+9)";
    return layout;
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
