#pragma once

#include <cstdint>

// The clock comparison to the nanosecond, for figures finer than the log's:
// t1 and t4 are this machine's UTC clock at the send and at the arrival, t2
// and t3 the server's receive and transmit timestamps, all as Unix nanoseconds.

// In nanoseconds, exactly (the offset's half rounded away from zero).
struct PreciseComparison {
    std::int64_t roundTrip; // t4 - t1
    std::int64_t delay;     // (t4 - t1) - (t3 - t2)
    std::int64_t offset;    // ((t2 - t1) + (t3 - t4)) / 2; positive when the local clock is behind
};

PreciseComparison ComparePrecisely(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4);
