#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// One analysed reply, as the log reports it.
struct Sample {
    double receiveTime = 0;  // the client's receive time in base-2000 seconds (see timescale.h), to the millisecond
    std::string server;      // the host text as the user gave it
    std::string address;     // the address the request went to ("127.0.0.1", "::1")
    std::uint16_t port = 0;
    double offset = 0;       // seconds, positive when the local clock is behind
    double roundTrip = 0;    // seconds
    double oneWayDelay = 0;  // seconds, may be negative
    int stratum = 0;         // 0..255
    int leap = 0;            // 0..3
};

// The latest samples, oldest first, at most `capacity` of them: adding to a
// full list drops the oldest. Every sample ever added has a serial number,
// counted from 0, so that a view can tell which samples it has not shown yet
// and which of those it shows are gone.
class SampleList {
public:
    // About 28 hours of checks at one a second.
    static constexpr std::size_t DefaultCapacity = 100000;

    // Throws std::invalid_argument for a capacity of 0.
    explicit SampleList(std::size_t capacity = DefaultCapacity);

    void Add(const Sample &sample);

    std::size_t Capacity() const { return capacity; }
    std::size_t Size() const { return samples.size(); }
    bool Empty() const { return samples.empty(); }
    // 0 is the oldest sample held.
    const Sample &operator[](std::size_t index) const { return samples[index]; }
    auto begin() const { return samples.begin(); }
    auto end() const { return samples.end(); }

    // The list holds the samples with serials FirstSerial() up to, not
    // including, EndSerial(); EndSerial() is the count ever added.
    std::uint64_t FirstSerial() const { return added - samples.size(); }
    std::uint64_t EndSerial() const { return added; }

private:
    std::deque<Sample> samples;
    std::size_t capacity;
    std::uint64_t added = 0;
};

// Least, median and greatest of a set of values. The median of an even
// count is the mean of the two middle values.
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

struct SampleStatistics {
    std::size_t n = 0;
    Spread offset;    // all zero when n is 0
    Spread roundTrip; // all zero when n is 0
};

SampleStatistics ComputeStatistics(const SampleList &samples);

// One line for under the chart and the close of a run:
// "n = 12  オフセット: 最小 -0.0004 / 中央値 0.0001 / 最大 0.0008 秒  往復: 最小 0.0 / ...".
std::string StatisticsText(const SampleStatistics &statistics);
