#include "precise.h"

PreciseComparison ComparePrecisely(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4)
{
    // Whole nanoseconds: nothing is lost to the size of the times.
    const std::int64_t roundTrip = t4 - t1;
    const std::int64_t twiceOffset = (t2 - t1) + (t3 - t4);
    const std::int64_t offset = twiceOffset >= 0 ? (twiceOffset + 1) / 2 : -((1 - twiceOffset) / 2);
    return {roundTrip, roundTrip - (t3 - t2), offset};
}
