#pragma once

#include <support/replybuilder.h>

#include <exchange/bytes.h>
#include <exchange/loglines.h>
#include <platform/clock.h>
#include <platform/socketaddress.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

using ReplyBuilder::MakeReply;
using ReplyBuilder::ServerTime;

inline QStringList Lines(const LogLines &log)
{
    QStringList lines;
    for (const std::string &line : log)
        lines << QString::fromStdString(line);
    return lines;
}

inline ByteString ToBytes(const QByteArray &data)
{
    return ByteString(data.begin(), data.end());
}

inline ByteString HexBytes(const char *hex)
{
    return ToBytes(QByteArray::fromHex(hex));
}

inline SocketAddress Address(const char *host, std::uint16_t port)
{
    return *SocketAddress::FromText(host, port);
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
