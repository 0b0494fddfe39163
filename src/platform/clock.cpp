#include "clock.h"

#include "calendar.h"

#include <chrono>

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
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(std::chrono::nanoseconds(monotonicNs));
    return std::uint32_t(ms.count());
}

SYSTEMTIME SystemTimeAt(std::int64_t realtimeNs)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(nanoseconds(realtimeNs + 500'000));
    const auto wholeSeconds = floor<seconds>(ms);
    const CivilTime time = CivilTimeAt(wholeSeconds.count());

    SYSTEMTIME t{};
    t.wYear = std::uint16_t(time.year);
    t.wMonth = std::uint16_t(time.month);
    t.wDayOfWeek = std::uint16_t(time.weekday);
    t.wDay = std::uint16_t(time.day);
    t.wHour = std::uint16_t(time.hour);
    t.wMinute = std::uint16_t(time.minute);
    t.wSecond = std::uint16_t(time.second);
    t.wMilliseconds = std::uint16_t((ms - wholeSeconds).count());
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
