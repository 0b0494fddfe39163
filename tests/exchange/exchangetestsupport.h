#pragma once

#include <exchange/bytes.h>
#include <exchange/logsink.h>
#include <platform/clock.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

// Collects the lines the exchange logs, as the window's list would show them.
struct LogCapture {
    QStringList lines;
    LogSink sink()
    {
        return [this](const std::string &line) { lines << QString::fromStdString(line); };
    }
};

inline ByteString ToBytes(const QByteArray &data)
{
    return ByteString(data.begin(), data.end());
}

inline ByteString HexBytes(const char *hex)
{
    return ToBytes(QByteArray::fromHex(hex));
}

// SNTP seconds of the base-2000 origin (1999-12-31 15:00:00 UTC), written out
// here rather than taken from the code under test.
inline constexpr std::int64_t Base2000InSntpSeconds = 3155641200;

// A server timestamp given as base-2000 whole seconds and a 32-bit fraction.
struct ServerTime {
    std::int64_t base2000Seconds;
    std::uint32_t fraction;
};

inline void PutUInt32(ByteString &data, std::size_t offset, std::uint32_t value)
{
    data.at(offset) = std::uint8_t(value >> 24);
    data.at(offset + 1) = std::uint8_t(value >> 16);
    data.at(offset + 2) = std::uint8_t(value >> 8);
    data.at(offset + 3) = std::uint8_t(value);
}

// Only times between 1968 and 2036 (era 0, top bit set) are written this way.
inline void PutTimestamp(ByteString &data, std::size_t offset, ServerTime time)
{
    const std::int64_t seconds = time.base2000Seconds + Base2000InSntpSeconds;
    if (seconds < 0x80000000LL || seconds > 0xFFFFFFFFLL)
        throw std::out_of_range("server time outside era 0");
    PutUInt32(data, offset, std::uint32_t(seconds));
    PutUInt32(data, offset + 4, time.fraction);
}

// LI 0, version 3, mode 4; stratum 2; poll 2^10; precision 2^-20; zero root
// delay and dispersion; reference address 192.168.0.1.
inline ByteString DefaultReplyHeader()
{
    return HexBytes("1C020AEC" "00000000" "00000000" "C0A80001");
}

// The server's answer to `request`: the given header, the request's transmit
// timestamp echoed as originate, and the server's receive (T2) and transmit
// (T3) times. `extra` bytes follow the 48-byte message.
inline ByteString MakeReply(const ByteString &request, ServerTime received, ServerTime transmitted,
                            const ByteString &header = DefaultReplyHeader(),
                            const ByteString &extra = {})
{
    ByteString reply(48 + extra.size(), 0);
    std::copy(header.begin(), header.begin() + 16, reply.begin());
    std::copy(request.begin() + 40, request.begin() + 48, reply.begin() + 24);
    PutTimestamp(reply, 32, received);
    PutTimestamp(reply, 40, transmitted);
    std::copy(extra.begin(), extra.end(), reply.begin() + 48);
    return reply;
}

inline SYSTEMTIME Utc(int year, int month, int day, int hour, int minute, int second,
                      int milliseconds = 0)
{
    SYSTEMTIME t{};
    t.wYear = std::uint16_t(year);
    t.wMonth = std::uint16_t(month);
    t.wDay = std::uint16_t(day);
    t.wHour = std::uint16_t(hour);
    t.wMinute = std::uint16_t(minute);
    t.wSecond = std::uint16_t(second);
    t.wMilliseconds = std::uint16_t(milliseconds);
    return t;
}

// Doubles compared exactly, shown with all their digits when they differ.
inline QString Exact(double value)
{
    return QString::number(value, 'g', 17);
}
