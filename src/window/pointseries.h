#pragma once

#include "extentpyramid.h"

#include <cstddef>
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

private:
    std::deque<double> times;
    ExtentPyramid offsets;
    ExtentPyramid roundTrips;
};

// The points [from, to) of a series that fall in one column.
struct ColumnSpan {
    int column;
    std::size_t from;
    std::size_t to;
};

// The columns of `series` that hold points, left to right, when the times
// from `start` on are cut into `columns` columns of `width` each: column c
// holds the times from start + c * width up to, not including, the next.
// Costs O(log n) a column that holds points, whatever their number.
std::vector<ColumnSpan> SpansByColumn(const PointSeries &series, double start, double width, int columns);
