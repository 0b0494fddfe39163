#include "clock.h"

#include "calendar.h"

#include <chrono>

std::uint32_t GetTickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return std::uint32_t(ms); // keep the low 32 bits: the counter wraps like the original
}

SYSTEMTIME GetSystemTime()
{
    using namespace std::chrono;
    constexpr std::int64_t msPerDay = 86'400'000;
    const std::int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
