#pragma once

#include <cstdint>

// The two clocks the exchange reads: a wrapping millisecond tick counter and
// the UTC wall clock broken into calendar fields.

struct SYSTEMTIME {
    std::uint16_t wYear;
    std::uint16_t wMonth;     // 1..12
    std::uint16_t wDayOfWeek; // 0 = Sunday
    std::uint16_t wDay;
    std::uint16_t wHour;
    std::uint16_t wMinute;
    std::uint16_t wSecond;
    std::uint16_t wMilliseconds;
};

// Milliseconds of the monotonic clock, wrapping every 2^32 ms (about 49.7 days).
std::uint32_t GetTickCount();

// The current UTC time.
SYSTEMTIME GetSystemTime();
