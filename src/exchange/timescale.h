#pragma once

#include "bytes.h"

#include <platform/calendar.h>
#include <platform/clock.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The tool's time scale, "base-2000 seconds": seconds since 2000-01-01 00:00:00
// in a fixed UTC+9 frame, that is since 1999-12-31 15:00:00 UTC. The machine's
// time-zone setting plays no part.

// SNTP seconds of 1999-12-31 15:00:00 UTC, reckoned from 1900-01-01 00:00:00 UTC: 3155641200.
double ComputeEpochOffset();

// The 8-byte timestamp at `offset` of `data` in base-2000 seconds. Seconds with
// the top bit clear belong to the era that starts 2036-02-07 06:28:16 UTC.
double TimestampToBase2000(ByteView data, std::size_t offset, double epochOffset);

// A UTC clock reading in base-2000 seconds (the reading plus nine hours).
double SystemTimeToBase2000(const SYSTEMTIME &utc);

// The UTC+9 wall clock's calendar fields at a whole base-2000 second.
CivilTime WallClockAt(std::int64_t base2000Seconds);

// Base-2000 seconds, to the nearest whole second, as "2004/10/04 1:30:15".
std::string DateTimeText(double base2000);
