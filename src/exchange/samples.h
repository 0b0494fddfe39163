#pragma once

#include "drift.h"
#include "timescale.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

// One analysed reply, to the nanosecond: the figures of precise.h, not the log's.
struct Sample {
    std::int64_t receiveNs = 0; // t4: this machine's UTC clock at the arrival, Unix nanoseconds
    std::string server;         // the host text as the user gave it
    std::string address;        // the address the request went to ("127.0.0.1", "::1")
    std::uint16_t port = 0;
    std::int64_t offsetNs = 0;  // ((t2 - t1) + (t3 - t4)) / 2, positive when the local clock is behind
    std::int64_t delayNs = 0;   // the round trip: (t4 - t1) - (t3 - t2), may be negative
    int stratum = 0;            // 0..255
    int leap = 0;               // 0..3

    bool operator==(const Sample &) const = default;
};

// A check that gave no sample: no reply in time, or a reply that could not be used.
struct Loss {
    std::int64_t atNs = 0; // this machine's UTC clock when it was given up or the reply came, Unix nanoseconds
    std::string server;    // as in Sample
    std::uint16_t port = 0;

    bool operator==(const Loss &) const = default;
};

// Least, median and greatest of a set of values, and its 5th and 95th
// percentiles. The median of an even count is the mean of the two middle
// values; a percentile is the value of nearest rank.
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
    double p5 = 0;
    double p95 = 0;
};

// The index, in `count` sorted values, of the one of nearest rank to `fraction` of them.
std::size_t NearestRank(std::size_t count, double fraction);

// The spread of a changing multiset of values, kept up to date in O(log n)
// per insertion or removal: the values in order, cut into four ordered sets
// at the 5th percentile, the median and the 95th percentile, so that each
// figure is at the edge of a set.
class RunningSpread {
public:
    RunningSpread() = default;
    // Of `values` at once: sorted, then cut, in O(n log n) of work that
    // keeps to the cache, where inserting them one by one would not.
    explicit RunningSpread(std::vector<double> values);

    void Insert(double value);
    // `value` must be held.
    void Erase(double value);
    std::size_t Size() const { return size; }
    // All zero when empty.
    Spread Get() const;

private:
    // How many of the values lie before each cut, for `count` of them.
    static std::array<std::size_t, 3> Cuts(std::size_t count);
    // The value at `index` in order, which must be at the edge of a set.
    double At(std::size_t index) const;
    void Balance();

    std::array<std::multiset<double>, 4> parts;
    std::size_t size = 0;
};

// The spread of `values`; all zero for none.
Spread SpreadOf(std::span<const double> values);

struct SampleStatistics {
    std::size_t n = 0;
    std::size_t lost = 0; // checks that gave no sample
    Spread offset;    // seconds; all zero when n is 0
    Spread roundTrip; // seconds; all zero when n is 0
};

// One server's samples in a list: its spreads, and the local clock's drift
// against it once there are samples enough.
struct ServerStatistics {
    std::string server;
    std::uint16_t port = 0;
    SampleStatistics statistics;
    std::optional<Drift> drift;
};

// The latest samples, oldest first, at most `capacity` of them: adding to a
// full list drops the oldest. Every sample ever added has a serial number,
// counted from 0, so that a view can tell which samples it has not shown yet
// and which of those it shows are gone. The spreads of the offsets and round
// trips follow every change.
class SampleList {
public:
    // About 28 hours of checks at one a second.
    static constexpr std::size_t DefaultCapacity = 100000;

    // Throws std::invalid_argument for a capacity of 0.
    explicit SampleList(std::size_t capacity = DefaultCapacity);

    void Add(const Sample &sample);
    // The same as adding each in turn, with the spreads made anew from the
    // samples held: for a saved run read at once.
    void AddAll(std::span<const Sample> batch);

    std::size_t Capacity() const { return capacity; }
    std::size_t Size() const { return samples.size(); }
    bool Empty() const { return samples.empty(); }
    // 0 is the oldest sample held.
    const Sample &operator[](std::size_t index) const { return samples[index]; }
    const Sample &Latest() const { return samples.back(); }
    auto begin() const { return samples.begin(); }
    auto end() const { return samples.end(); }

    // The list holds the samples with serials FirstSerial() up to, not
    // including, EndSerial(); EndSerial() is the count ever added.
    std::uint64_t FirstSerial() const { return added - samples.size(); }
    std::uint64_t EndSerial() const { return added; }

    // In seconds.
    const RunningSpread &Offsets() const { return offsets; }
    const RunningSpread &Delays() const { return delays; }
    // Each server's, by host text and port; a server with losses alone too.
    std::vector<ServerStatistics> PerServer() const;

    // The latest losses, oldest first, at most `capacity` of them, with
    // serials of their own as the samples have.
    void AddLoss(const Loss &loss);
    std::size_t LossCount() const { return losses.size(); }
    const Loss &LossAt(std::size_t index) const { return losses[index]; }
    std::uint64_t FirstLossSerial() const { return lossesAdded - losses.size(); }
    std::uint64_t EndLossSerial() const { return lossesAdded; }

private:
    struct ServerRun {
        RunningSpread offsets;
        RunningSpread delays;
        DriftFit drift;
        std::size_t lost = 0;
    };
    using ServerKey = std::pair<std::string, std::uint16_t>;
    void Include(const Sample &sample);
    void DropOldest();

    std::deque<Sample> samples;
    std::size_t capacity;
    std::uint64_t added = 0;
    RunningSpread offsets;
    RunningSpread delays;
    std::map<ServerKey, ServerRun> servers;
    std::deque<Loss> losses;
    std::uint64_t lossesAdded = 0;
};

// Nanoseconds as seconds, the unit every figure is kept in.
double InSeconds(std::int64_t ns);

// In O(1): the list keeps its spreads.
SampleStatistics ComputeStatistics(const SampleList &samples);

// The unit a set of durations reads best in: µs while every one is below a
// millisecond, ms while every one is below a second, else s.
struct DurationUnit {
    double seconds; // the unit's length
    const char *symbol;
};
DurationUnit UnitFor(double largestMagnitude);

// Seconds in `unit` with at most three decimals, trailing zeros dropped: "2", "-0.125".
std::string InUnit(double seconds, const DurationUnit &unit);
// Seconds in the unit that fits them: "5.123 µs", "-12.5 ms".
std::string DurationText(double seconds);

// Nanoseconds as seconds with nine decimals, exactly: "-0.000412500".
std::string NanosecondsAsSeconds(std::int64_t ns);

// One line for under the chart and the close of a run, each spread in the
// unit that fits it: "n = 3  オフセット: 最小 2 / p5 2 / 中央値 5 / p95 11 / 最大 11 µs  往復: ...".
// With a drift, its figures follow: "  ドリフト: +10.0 ppm (±0.6)  この時計は1日に約0.86秒進みます (±0.05)".
std::string StatisticsText(const SampleStatistics &statistics, const std::optional<Drift> &drift = std::nullopt);
