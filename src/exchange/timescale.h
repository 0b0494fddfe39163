#pragma once

#include <platform/calendar.h>
#include <platform/clock.h>

#include <cstdint>
#include <string>

// The tool's time scale, "base-2000 seconds": seconds since 2000-01-01 00:00:00
// in a fixed UTC+9 frame, that is since 1999-12-31 15:00:00 UTC. The machine's
// time-zone setting plays no part.

// SNTP seconds of 1999-12-31 15:00:00 UTC, reckoned from 1900-01-01 00:00:00 UTC: 3155641200.
double ComputeEpochOffset();

// A UTC clock reading in base-2000 seconds (the reading plus nine hours).
double SystemTimeToBase2000(const SYSTEMTIME &utc);

// The whole base-2000 second of a UTC instant in Unix seconds.
std::int64_t Base2000SecondsOfUnix(std::int64_t unixSeconds);

// A UTC instant in Unix nanoseconds on the base-2000 scale: the whole second
// it falls in, and the nanoseconds past it; and back.
struct Base2000Instant {
    std::int64_t seconds;
    std::int64_t nanoseconds; // 0..999,999,999
};
Base2000Instant Base2000InstantOf(std::int64_t unixNs);
std::int64_t UnixNsOf(const Base2000Instant &instant);
// As a double, for an axis: about a tenth of a microsecond near the present.
double Base2000OfUnixNs(std::int64_t unixNs);

// The UTC+9 wall clock's calendar fields at a whole base-2000 second.
CivilTime WallClockAt(std::int64_t base2000Seconds);

// Unix nanoseconds as ISO 8601 in the UTC+9 frame: "2026-12-20T16:16:22.123456789+09:00".
std::string IsoWallClockTime(std::int64_t unixNs);

// Base-2000 seconds, to the nearest whole second, as "2004/10/04 1:30:15".
std::string DateTimeText(double base2000);
