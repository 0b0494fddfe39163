#include "samplecsv.h"

#include <exchange/timescale.h>

#include <QSaveFile>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
constexpr int SecondDecimals = 6; // microseconds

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

// Locale-free fixed decimals; a value that rounds to zero loses its sign.
std::string Seconds(double value)
{
    std::array<char, 64> buffer;
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, SecondDecimals).ptr;
    std::string text(buffer.data(), end);
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    return text;
}
} // namespace

std::string IsoTime(double base2000)
{
    const auto milliseconds = std::int64_t(std::llround(base2000 * 1000));
    const auto seconds = std::int64_t(std::floor(double(milliseconds) / 1000));
    const CivilTime t = WallClockAt(seconds);
    std::array<char, 64> buffer;
    const int n = std::snprintf(buffer.data(), buffer.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03d+09:00",
                                t.year, t.month, t.day, t.hour, t.minute, t.second,
                                int(milliseconds - seconds * 1000));
    return std::string(buffer.data(), std::size_t(n));
}

std::string SamplesCsv(const SampleList &samples)
{
    std::string csv = "time,server,address,port,offset_s,round_trip_s,one_way_delay_s,stratum,leap\r\n";
    for (const Sample &s : samples) {
        csv += IsoTime(s.receiveTime) + ',' + Field(s.server) + ',' + Field(s.address) + ',' +
               std::to_string(s.port) + ',' + Seconds(s.offset) + ',' + Seconds(s.roundTrip) + ',' +
               Seconds(s.oneWayDelay) + ',' + std::to_string(s.stratum) + ',' +
               std::to_string(s.leap) + "\r\n";
    }
    return csv;
}

QString SaveSamplesCsv(const QString &path, const SampleList &samples)
{
    const auto failure = [&path](const QString &what, const QString &reason) {
        return QStringLiteral("CSVファイル「%1」を保存できませんでした。\n理由: %2 (%3)").arg(path, what, reason);
    };
    // QSaveFile writes to a temporary file beside the target and renames it
    // only on commit, so a failure leaves any earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("ファイルを作成できません"), file.errorString());
    const std::string csv = SamplesCsv(samples);
    if (file.write(csv.data(), qint64(csv.size())) != qint64(csv.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failure(QStringLiteral("書き込めません"), reason);
    }
    if (!file.commit())
        return failure(QStringLiteral("書き込みを完了できません"), file.errorString());
    return {};
}
