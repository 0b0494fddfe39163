#include "drift.h"

#include <platform/textformat.h>

#include <cmath>

namespace {
constexpr double SecondsPerDay = 86400;
constexpr double PerMillion = 1e6;
} // namespace

void DriftFit::Sum(const TimedOffset &point, int sign)
{
    const long double dt = point.first - origin;
    const long double offset = point.second;
    t += sign * dt;
    y += sign * offset;
    tt += sign * dt * dt;
    ty += sign * dt * offset;
    yy += sign * offset * offset;
}

void DriftFit::PushBack(const TimedOffset &point)
{
    if (points.empty()) {
        origin = point.first;
        t = y = tt = ty = yy = 0;
    }
    points.push_back(point);
    Sum(point, 1);
}

void DriftFit::PopFront()
{
    Sum(points.front(), -1);
    points.pop_front();
}

std::optional<Drift> DriftFit::Get() const
{
    const std::size_t count = points.size();
    if (count < MinDriftSamples || points.back().first - points.front().first < MinDriftSpanSeconds)
        return std::nullopt;
    const long double n = count;
    const long double stt = tt - t * t / n;
    const long double sty = ty - t * y / n;
    const long double syy = yy - y * y / n;
    if (stt <= 0)
        return std::nullopt;
    const long double slope = sty / stt;
    const long double residuals = std::max<long double>(syy - slope * sty, 0);
    const long double error = std::sqrt(residuals / (n - 2) / stt);
    // An offset that grows is a local clock falling behind: running slow.
    return Drift{double(-slope * PerMillion), double(error * PerMillion)};
}

std::optional<Drift> FitDrift(std::span<const TimedOffset> points)
{
    DriftFit fit;
    for (const TimedOffset &point : points)
        fit.PushBack(point);
    return fit.Get();
}

std::string DriftPpmText(const Drift &drift)
{
    return (drift.ppm >= 0 ? "+" : "") + FormatPattern(drift.ppm, "0.0") + " ppm (±" +
           FormatPattern(drift.ppmError, "0.0") + ")";
}

std::string DriftPerDayText(const Drift &drift)
{
    const double perDay = drift.ppm / PerMillion * SecondsPerDay;
    const double errorPerDay = drift.ppmError / PerMillion * SecondsPerDay;
    return "この時計は1日に約" + FormatPattern(std::abs(perDay), "0.00") + "秒" + (perDay >= 0 ? "進みます" : "遅れます") +
           " (±" + FormatPattern(errorPerDay, "0.00") + ")";
}
