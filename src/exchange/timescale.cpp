#include "timescale.h"

#include <platform/calendar.h>
#include <platform/textformat.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace {
constexpr std::int64_t FrameOffset = 9 * 3600; // UTC+9
constexpr std::int64_t NsPerSecond = 1'000'000'000;

// Seconds from 1970-01-01 to 2000-01-01 on the same wall clock.
const std::int64_t Origin = SecondsAt(2000, 1, 1);
} // namespace

double ComputeEpochOffset()
{
    // From 1900-01-01 09:00:00 to 2000-01-01 00:00:00 on the same wall clock.
    return double(Origin - SecondsAt(1900, 1, 1, 9));
}

double SystemTimeToBase2000(const SYSTEMTIME &utc)
{
    const std::int64_t wall = SecondsAt(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond)
        + FrameOffset;
    return double(wall - Origin) + utc.wMilliseconds / 1000.0;
}

std::int64_t Base2000SecondsOfUnix(std::int64_t unixSeconds)
{
    return unixSeconds + FrameOffset - Origin;
}

Base2000Instant Base2000InstantOf(std::int64_t unixNs)
{
    // Floored, so that the nanoseconds before 1970 count up from the second below.
    std::int64_t seconds = unixNs / NsPerSecond;
    std::int64_t nanoseconds = unixNs % NsPerSecond;
    if (nanoseconds < 0) {
        --seconds;
        nanoseconds += NsPerSecond;
    }
    return {Base2000SecondsOfUnix(seconds), nanoseconds};
}

std::int64_t UnixNsOf(const Base2000Instant &instant)
{
    return (instant.seconds - Base2000SecondsOfUnix(0)) * NsPerSecond + instant.nanoseconds;
}

double Base2000OfUnixNs(std::int64_t unixNs)
{
    const Base2000Instant instant = Base2000InstantOf(unixNs);
    return double(instant.seconds) + double(instant.nanoseconds) / NsPerSecond;
}

CivilTime WallClockAt(std::int64_t base2000Seconds)
{
    return CivilTimeAt(Origin + base2000Seconds);
}

std::string DateTimeText(double base2000)
{
    // Halves round up, before 2000 as after it.
    const CivilTime t = WallClockAt(std::int64_t(std::floor(base2000 + 0.5)));
    return FormatGeneralDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string IsoWallClockTime(std::int64_t unixNs)
{
    const Base2000Instant instant = Base2000InstantOf(unixNs);
    const CivilTime t = WallClockAt(instant.seconds);
    std::array<char, 64> buffer;
    const int n = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%09lld+09:00",
                                t.year, t.month, t.day, t.hour, t.minute, t.second,
                                static_cast<long long>(instant.nanoseconds));
    return std::string(buffer.data(), std::size_t(n));
}
