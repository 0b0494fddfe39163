#pragma once

#include <cstdint>
#include <functional>

// The clocks the tool reads: the monotonic clock behind a wrapping millisecond
// tick counter, and the UTC wall clock, either broken into calendar fields to
// the millisecond or kept whole in nanoseconds for precise figures.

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

// One instant as both clocks read it.
struct ClockReading {
    std::int64_t monotonicNs = 0; // CLOCK_MONOTONIC
    std::int64_t realtimeNs = 0;  // CLOCK_REALTIME: UTC nanoseconds since 1970-01-01
};

// Reads both clocks, one right after the other.
ClockReading ReadClocks();

// Where readings come from; the system's clocks unless a test injects its own.
// Called from any thread.
using ClockSource = std::function<ClockReading()>;

// The tick counter at a monotonic instant: whole milliseconds, wrapping every
// 2^32 ms (about 49.7 days).
std::uint32_t TickCountAt(std::int64_t monotonicNs);

// The UTC calendar fields of an instant, rounded to the nearest millisecond
// (with the carry into the second and beyond), so that readings are not
// biased early by half a millisecond.
SYSTEMTIME SystemTimeAt(std::int64_t realtimeNs);

// The same for now.
std::uint32_t GetTickCount();
SYSTEMTIME GetSystemTime();
