#pragma once

#include <chrono>
#include <cstdint>

// The plain proleptic Gregorian calendar, free of any time zone, by std::chrono.

struct CivilTime {
    int year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
    int hour;       // 0..23
    int minute;
    int second;
    unsigned weekday; // 0 = Sunday
};

// The calendar fields of `seconds` counted from 1970-01-01 00:00:00 (negative before it).
inline CivilTime CivilTimeAt(std::int64_t unixSeconds)
{
    using namespace std::chrono;
    const sys_seconds instant{seconds(unixSeconds)};
    const sys_days midnight = floor<days>(instant);
    const year_month_day date{midnight};
    const hh_mm_ss time{instant - midnight};
    return {int(date.year()), unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
            int(time.minutes().count()), int(time.seconds().count()), weekday(midnight).c_encoding()};
}

// Seconds from 1970-01-01 00:00:00 to the given calendar time (negative before it).
inline std::int64_t SecondsAt(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0)
{
    using namespace std::chrono;
    const sys_days date{year{y} / month{m} / day{d}};
    return (date + hours{hh} + minutes{mm} + seconds{ss}).time_since_epoch().count();
}
