#pragma once

#include <platform/clock.h>

#include <cstdint>

// The clock readings of one instant, in the forms the exchange uses.
struct Instant {
    std::uint32_t tick = 0;      // the tick counter
    SYSTEMTIME utc{};            // the UTC clock, to the millisecond
    std::int64_t realtimeNs = 0; // the UTC clock, Unix nanoseconds
};

inline Instant InstantOf(const ClockReading &reading)
{
    return {TickCountAt(reading.monotonicNs), SystemTimeAt(reading.realtimeNs), reading.realtimeNs};
}
