#pragma once

#include <exchange/samples.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading back what samplecsv.h writes, and the files of other versions: the
// columns are found by their names in the header, in any order, and those
// this version does not know are passed over. time, server, port, offset_s
// and round_trip_s must be there; address, stratum and leap may be missing
// (empty, 0, 0); one_way_delay_s is half of round_trip_s and is not read.
// Times may have any number of decimals up to nine, seconds too.

// The first bad line: its number (the header is line 1) and why, in Japanese.
struct CsvFault {
    int line = 0;
    std::string reason;
};

// The text a chunk at a time; an empty chunk ends it.
using CsvChunks = std::function<std::string_view()>;

// Each good row's sample to `take` as it is read, so that memory follows the
// samples kept rather than the text; the first bad line, if any.
std::optional<CsvFault> ReadSamplesCsv(const CsvChunks &chunks, const std::function<void(Sample &&)> &take);
// The same over a text held whole.
std::variant<std::vector<Sample>, CsvFault> ParseSamplesCsv(std::string_view text);

// "2026-12-20T16:16:22.123456789+09:00", with any zone offset or "Z", as Unix nanoseconds.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);
// "-0.000412" as nanoseconds, exactly.
std::optional<std::int64_t> ParseNanoseconds(std::string_view text);

// The largest file OpenSamplesCsv reads.
inline constexpr std::int64_t MaxCsvBytes = std::int64_t(1) << 30;

// The samples of a saved run: from `path`, a regular file of at most
// MaxCsvBytes, at most `into`'s capacity of them (the latest), added to
// `into`, which must be empty. Returns an empty text on success, else a
// message for the user naming the path, and the line and the reason where a
// row is bad; `into` is then left empty. A FIFO or a device is refused at
// once, never waited on.
QString OpenSamplesCsv(const QString &path, SampleList &into);
