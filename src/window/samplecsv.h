#pragma once

#include <exchange/samples.h>
#include <exchange/timescale.h> // IsoWallClockTime, the time column's form

#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The samples as CSV (RFC 4180, UTF-8, CRLF line ends): a header line, then
// one row per sample, oldest first. Columns: time (ISO 8601 in UTC+9 to the
// nanosecond), server, address, port, offset_s, round_trip_s (the round trip
// less the server's time), one_way_delay_s (half of it), stratum, leap.
// Numbers have a decimal point whatever the locale, and seconds nine decimals.
inline constexpr std::array<std::string_view, 9> CsvColumns = {
    "time", "server", "address", "port", "offset_s", "round_trip_s", "one_way_delay_s", "stratum", "leap",
};

std::string SamplesCsv(const SampleList &samples);

// Writes the CSV to `path` whole or not at all. Returns an empty text on
// success, else a message for the user naming the path and the reason.
QString SaveSamplesCsv(const QString &path, const SampleList &samples);
