#pragma once

#include <cstdint>

// Proleptic Gregorian calendar arithmetic, free of any time zone.

struct CivilDate {
    int year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
};

// Days from 1970-01-01 to the given date (negative before it).
std::int64_t DaysFromCivil(int year, unsigned month, unsigned day);

// The date that lies `days` days after 1970-01-01.
CivilDate CivilFromDays(std::int64_t days);

// Floor division, so that times before an epoch fall on the right day.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}
