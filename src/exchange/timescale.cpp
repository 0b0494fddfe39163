#include "timescale.h"

#include <platform/calendar.h>
#include <platform/textformat.h>

#include <cmath>

namespace {
constexpr std::int64_t SecondsPerDay = 86400;
constexpr std::int64_t FrameOffset = 9 * 3600; // UTC+9
constexpr double TwoTo32 = 4294967296.0;
constexpr double EraBoundary = 2147483648.0; // 2^31: seconds below it are in era 1

std::int64_t DaysFrom2000(int year, unsigned month, unsigned day)
{
    return DaysFromCivil(year, month, day) - DaysFromCivil(2000, 1, 1);
}
} // namespace

double ComputeEpochOffset()
{
    // From 1900-01-01 09:00:00 to 2000-01-01 00:00:00 on the same wall clock.
    return double(-DaysFrom2000(1900, 1, 1) * SecondsPerDay - FrameOffset);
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
    const std::int64_t whole = DaysFrom2000(utc.wYear, utc.wMonth, utc.wDay) * SecondsPerDay
        + utc.wHour * 3600 + utc.wMinute * 60 + utc.wSecond + FrameOffset;
    return double(whole) + utc.wMilliseconds / 1000.0;
}

std::string DateTimeText(double base2000)
{
    // Halves round up, before 2000 as after it.
    const auto seconds = std::int64_t(std::floor(base2000 + 0.5));
    const std::int64_t days = FloorDiv(seconds, SecondsPerDay);
    const std::int64_t secondOfDay = seconds - days * SecondsPerDay;
    const CivilDate date = CivilFromDays(days + DaysFromCivil(2000, 1, 1));
    return FormatGeneralDateTime(date.year, date.month, date.day, int(secondOfDay / 3600),
                                 int(secondOfDay / 60 % 60), int(secondOfDay % 60));
}
