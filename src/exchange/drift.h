#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>

// How fast this machine's clock runs against a server's: the slope of a
// least-squares line through the offsets over time, with its standard error.
struct Drift {
    double ppm = 0;      // the local clock's frequency error; positive when it runs fast
    double ppmError = 0; // one standard error of `ppm`
};

// Fewer samples, or a shorter run, says more about the network's jitter than the clock.
inline constexpr std::size_t MinDriftSamples = 10;
inline constexpr double MinDriftSpanSeconds = 120;

// A time in seconds (any fixed origin) and the offset then, in seconds,
// positive when the local clock is behind.
using TimedOffset = std::pair<double, double>;

// The fit over a run of offsets that grows at the back and shrinks at the
// front, in O(1) a change: the sums of the normal equations, kept from the
// first time held so that their terms stay small.
class DriftFit {
public:
    // `time` must be no earlier than the last one's.
    void PushBack(const TimedOffset &point);
    void PopFront();
    std::size_t Size() const { return points.size(); }
    // None for fewer than MinDriftSamples, a run shorter than
    // MinDriftSpanSeconds, or times that do not spread.
    std::optional<Drift> Get() const;

private:
    void Sum(const TimedOffset &point, int sign);

    std::deque<TimedOffset> points;
    double origin = 0;
    long double t = 0, y = 0, tt = 0, ty = 0, yy = 0;
};

std::optional<Drift> FitDrift(std::span<const TimedOffset> points);

// "+10.0 ppm (±0.6)".
std::string DriftPpmText(const Drift &drift);
// "この時計は1日に約0.86秒進みます (±0.05)", or 遅れます for a slow clock.
std::string DriftPerDayText(const Drift &drift);
