#include "timescale.h"

#include <platform/calendar.h>
#include <platform/textformat.h>

#include <cmath>

namespace {
constexpr std::int64_t FrameOffset = 9 * 3600; // UTC+9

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
