#include "pointseries.h"

#include <algorithm>
#include <cmath>

void PointSeries::Append(double time, double offset, double roundTrip)
{
    times.push_back(time);
    offsets.PushBack(offset);
    roundTrips.PushBack(roundTrip);
}

void PointSeries::DropFront()
{
    times.pop_front();
    offsets.PopFront();
    roundTrips.PopFront();
}

std::size_t PointSeries::FirstAtOrAfter(double time) const
{
    return std::size_t(std::lower_bound(times.begin(), times.end(), time) - times.begin());
}

std::size_t PointSeries::FirstAtOrAfter(double time, std::size_t from) const
{
    // Steps doubling from `from` until one passes `time`, then a binary search in the last step.
    std::size_t low = from;
    std::size_t step = 1;
    while (low + step < times.size() && times[low + step] < time) {
        low += step;
        step *= 2;
    }
    const auto first = times.begin() + std::ptrdiff_t(low);
    const auto last = times.begin() + std::ptrdiff_t(std::min(low + step + 1, times.size()));
    return std::size_t(std::lower_bound(first, last, time) - times.begin());
}

std::int64_t ColumnGrid::ColumnOf(double time) const
{
    // Far enough either way for any time a plot can hold, and safe to convert.
    constexpr double Farthest = 1e15;
    auto column = std::int64_t(std::clamp(std::floor((time - origin) / width), -Farthest, Farthest));
    while (time < Boundary(column))
        --column;
    while (time >= Boundary(column + 1))
        ++column;
    return column;
}

std::vector<ColumnSpan> SpansByColumn(const PointSeries &series, const ColumnGrid &grid, std::int64_t first,
                                      std::int64_t end)
{
    std::vector<ColumnSpan> spans;
    std::size_t at = series.FirstAtOrAfter(grid.Boundary(first));
    while (at < series.Size() && series.Time(at) < grid.Boundary(end)) {
        const std::int64_t column = grid.ColumnOf(series.Time(at));
        const std::size_t next = series.FirstAtOrAfter(grid.Boundary(column + 1), at);
        spans.push_back({column, at, next});
        at = next;
    }
    return spans;
}

ColumnSpan SpanHolding(const PointSeries &series, const ColumnGrid &grid, std::size_t index)
{
    const std::int64_t column = grid.ColumnOf(series.Time(index));
    return {column, series.FirstAtOrAfter(grid.Boundary(column)),
            series.FirstAtOrAfter(grid.Boundary(column + 1), index)};
}
