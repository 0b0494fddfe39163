#include "clock.h"

#include "calendar.h"

#include <time.h>

namespace {
std::int64_t Nanoseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
} // namespace

ClockReading ReadClocks()
{
    ClockReading reading;
    reading.monotonicNs = Nanoseconds(CLOCK_MONOTONIC);
    reading.realtimeNs = Nanoseconds(CLOCK_REALTIME);
    return reading;
}

std::uint32_t TickCountAt(std::int64_t monotonicNs)
{
    // Whole milliseconds, low 32 bits: differences of two ticks are exact modulo 2^32.
    return std::uint32_t(FloorDiv(monotonicNs, 1'000'000));
}

SYSTEMTIME SystemTimeAt(std::int64_t realtimeNs)
{
    constexpr std::int64_t msPerDay = 86'400'000;
    const std::int64_t ms = FloorDiv(realtimeNs + 500'000, 1'000'000);
    const std::int64_t days = FloorDiv(ms, msPerDay);
    const std::int64_t msOfDay = ms - days * msPerDay;
    const CivilDate date = CivilFromDays(days);

    SYSTEMTIME t{};
    t.wYear = std::uint16_t(date.year);
    t.wMonth = std::uint16_t(date.month);
    t.wDayOfWeek = std::uint16_t(days + 4 - FloorDiv(days + 4, 7) * 7); // 1970-01-01 was a Thursday
    t.wDay = std::uint16_t(date.day);
    t.wHour = std::uint16_t(msOfDay / 3'600'000);
    t.wMinute = std::uint16_t(msOfDay / 60'000 % 60);
    t.wSecond = std::uint16_t(msOfDay / 1000 % 60);
    t.wMilliseconds = std::uint16_t(msOfDay % 1000);
    return t;
}

std::uint32_t GetTickCount()
{
    return TickCountAt(Nanoseconds(CLOCK_MONOTONIC));
}

SYSTEMTIME GetSystemTime()
{
    return SystemTimeAt(Nanoseconds(CLOCK_REALTIME));
}
