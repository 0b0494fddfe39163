#pragma once

#include "extentpyramid.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// One server's points in arrival order, their times never decreasing: a time
// axis and two measures over it, each with the extents of any run of points.
class PointSeries {
public:
    // `time` must be no earlier than the last point's.
    void Append(double time, double offset, double roundTrip);
    void DropFront();

    bool Empty() const { return times.empty(); }
    std::size_t Size() const { return times.size(); }
    double Time(std::size_t index) const { return times[index]; }
    double FirstTime() const { return times.front(); }
    double LastTime() const { return times.back(); }
    const ExtentPyramid &Offsets() const { return offsets; }
    const ExtentPyramid &RoundTrips() const { return roundTrips; }

    // The first point at or after `time`; Size() when there is none.
    std::size_t FirstAtOrAfter(double time) const;
    // The same, known to be no earlier than the point `from`: a search
    // that costs what the distance to it costs, for walking the columns.
    std::size_t FirstAtOrAfter(double time, std::size_t from) const;

private:
    std::deque<double> times;
    ExtentPyramid offsets;
    ExtentPyramid roundTrips;
};

// Times cut into columns `width` wide: column c holds the times from
// origin + c * width up to, not including, the next. Every boundary is
// reckoned from the origin, so that a column is the same whichever run of
// columns it is looked up in.
struct ColumnGrid {
    double origin;
    double width;

    double Boundary(std::int64_t column) const { return origin + double(column) * width; }
    // Checked against the boundaries, so that rounding cannot put a time in two columns.
    std::int64_t ColumnOf(double time) const;
};

// The points [from, to) of a series that fall in one column.
struct ColumnSpan {
    std::int64_t column;
    std::size_t from;
    std::size_t to;
};

// The columns `first` up to, not including, `end` of `series` that hold
// points, left to right. Costs O(log n) a column that holds points, whatever
// their number.
std::vector<ColumnSpan> SpansByColumn(const PointSeries &series, const ColumnGrid &grid, std::int64_t first,
                                      std::int64_t end);
// The column that holds the point `index`, with all its points.
ColumnSpan SpanHolding(const PointSeries &series, const ColumnGrid &grid, std::size_t index);
