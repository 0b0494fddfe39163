#pragma once

#include <exchange/samples.h>

#include <QString>

#include <string>

// The samples as CSV (RFC 4180, UTF-8, CRLF line ends): a header line, then
// one row per sample, oldest first. Columns: time (ISO 8601 in UTC+9 to the
// millisecond), server, address, port, offset_s, round_trip_s,
// one_way_delay_s, stratum, leap. Numbers have a decimal point whatever the
// locale, and seconds six decimals.
std::string SamplesCsv(const SampleList &samples);

// Base-2000 seconds as "2026-12-20T16:16:22.123+09:00", to the nearest millisecond.
std::string IsoTime(double base2000);

// Writes the CSV to `path` whole or not at all. Returns an empty text on
// success, else a message for the user naming the path and the reason.
QString SaveSamplesCsv(const QString &path, const SampleList &samples);
