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

std::vector<ColumnSpan> SpansByColumn(const PointSeries &series, double start, double width, int columns)
{
    std::vector<ColumnSpan> spans;
    const auto boundary = [start, width](int column) { return start + column * width; };
    std::size_t at = series.FirstAtOrAfter(start);
    while (at < series.Size() && series.Time(at) < boundary(columns)) {
        // The column of the next point, checked against the boundaries the
        // search uses, so that rounding cannot put a point in two columns.
        int column = std::clamp(int(std::floor((series.Time(at) - start) / width)), 0, columns - 1);
        while (column > 0 && series.Time(at) < boundary(column))
            --column;
        while (series.Time(at) >= boundary(column + 1))
            ++column;
        const std::size_t end = series.FirstAtOrAfter(boundary(column + 1));
        spans.push_back({column, at, end});
        at = end;
    }
    return spans;
}
