#include "timescale.h"

#include <platform/calendar.h>
#include <platform/textformat.h>

#include <cmath>

namespace {
constexpr std::int64_t FrameOffset = 9 * 3600; // UTC+9
constexpr double TwoTo32 = 4294967296.0;
constexpr double EraBoundary = 2147483648.0; // 2^31: seconds below it are in era 1

// Seconds from 1970-01-01 to 2000-01-01 on the same wall clock.
const std::int64_t Origin = SecondsAt(2000, 1, 1);
} // namespace

double ComputeEpochOffset()
{
    // From 1900-01-01 09:00:00 to 2000-01-01 00:00:00 on the same wall clock.
    return double(Origin - SecondsAt(1900, 1, 1, 9));
}

double TimestampToBase2000(ByteView data, std::size_t offset, double epochOffset)
{
    double seconds = ReadUInt32(data.subspan(offset, 4));
    const double fraction = ReadUInt32(data.subspan(offset + 4, 4));
    // RFC 2030 section 3: timestamps with the top bit clear are after 2036-02-07.
    if (seconds < EraBoundary)
        seconds += TwoTo32;
    return seconds - epochOffset + fraction / TwoTo32;
}

double SystemTimeToBase2000(const SYSTEMTIME &utc)
{
    const std::int64_t wall = SecondsAt(utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond)
        + FrameOffset;
    return double(wall - Origin) + utc.wMilliseconds / 1000.0;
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
