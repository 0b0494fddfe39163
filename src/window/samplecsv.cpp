#include "samplecsv.h"

#include "wholefile.h"

#include <exchange/timescale.h>


namespace {
// A field quoted only when it must be: it holds a comma, a quote or a line break.
std::string Field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

// Half of a figure in whole nanoseconds, halves away from zero as the offset's.
std::int64_t Half(std::int64_t ns)
{
    return ns >= 0 ? (ns + 1) / 2 : -((1 - ns) / 2);
}

std::string Header()
{
    std::string header;
    for (std::string_view column : CsvColumns)
        header += std::string(header.empty() ? "" : ",") + std::string(column);
    return header + "\r\n";
}
} // namespace

std::string SamplesCsv(const SampleList &samples)
{
    std::string csv = Header();
    for (const Sample &s : samples) {
        csv += IsoWallClockTime(s.receiveNs) + ',' + Field(s.server) + ',' + Field(s.address) + ',' +
               std::to_string(s.port) + ',' + NanosecondsAsSeconds(s.offsetNs) + ',' +
               NanosecondsAsSeconds(s.delayNs) + ',' + NanosecondsAsSeconds(Half(s.delayNs)) + ',' +
               std::to_string(s.stratum) + ',' + std::to_string(s.leap) + "\r\n";
    }
    return csv;
}

QString SaveSamplesCsv(const QString &path, const SampleList &samples)
{
    const auto fault = WriteWholeFile(path, SamplesCsv(samples));
    if (!fault)
        return {};
    return QStringLiteral("CSVファイル「%1」を保存できませんでした。\n理由: %2 (%3)").arg(path, fault->step, fault->reason);
}
