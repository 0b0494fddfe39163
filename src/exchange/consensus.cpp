#include "consensus.h"

#include <algorithm>

namespace {
// An interval's ends and its midpoint, as the algorithm walks them.
enum Edge { Low = -1, Middle = 0, High = 1 };

struct Point {
    double at;
    Edge edge;
};
} // namespace

double SelectionDistance(double delaySeconds, double rootDelaySeconds, double rootDispersionSeconds)
{
    return std::max(MinDispersionSeconds, rootDelaySeconds + delaySeconds) / 2 + rootDispersionSeconds;
}

std::optional<Consensus> FindConsensus(const std::vector<CorrectnessInterval> &intervals)
{
    const int m = int(intervals.size());
    std::vector<Point> points;
    for (const CorrectnessInterval &interval : intervals) {
        points.push_back({interval.offset - interval.bound, Low});
        points.push_back({interval.offset, Middle});
        points.push_back({interval.offset + interval.bound, High});
    }
    // At one instant a low end comes before a midpoint, a midpoint before a high end.
    std::sort(points.begin(), points.end(),
              [](const Point &a, const Point &b) { return a.at < b.at || (a.at == b.at && a.edge < b.edge); });
    for (int allowed = 0; 2 * allowed < m; ++allowed) {
        // The lowest point inside m - allowed intervals, then the highest; the
        // midpoints passed on the way are those of falsetickers.
        int midpointsOutside = 0;
        std::optional<double> low, high;
        int inside = 0;
        for (auto point = points.begin(); point != points.end(); ++point) {
            inside -= point->edge;
            if (inside >= m - allowed) {
                low = point->at;
                break;
            }
            midpointsOutside += point->edge == Middle;
        }
        inside = 0;
        for (auto point = points.rbegin(); point != points.rend(); ++point) {
            inside += point->edge;
            if (inside >= m - allowed) {
                high = point->at;
                break;
            }
            midpointsOutside += point->edge == Middle;
        }
        if (midpointsOutside > allowed || !low || !high || *low > *high)
            continue;
        Consensus consensus{*low, *high, {}};
        for (const CorrectnessInterval &interval : intervals)
            consensus.truechimer.push_back(interval.offset + interval.bound >= *low
                                           && interval.offset - interval.bound <= *high);
        return consensus;
    }
    return std::nullopt;
}
