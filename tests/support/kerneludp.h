#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// A UDP socket as /proc/net/udp6 and udp list it: its local port and the
// kernel's count of datagrams dropped for it (the last column).
struct KernelUdpSocket {
    quint16 port = 0;
    quint64 drops = 0;
};

// The first listed socket whose row's fields (split at blanks) `matches` accepts.
inline std::optional<KernelUdpSocket> FindKernelUdpSocket(
    const std::function<bool(const QList<QByteArray> &fields)> &matches)
{
    for (const char *table : {"/proc/net/udp6", "/proc/net/udp"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 13 || !matches(fields))
                continue;
            return KernelUdpSocket{quint16(fields[1].mid(fields[1].lastIndexOf(':') + 1).toUShort(nullptr, 16)),
                                   fields.last().toULongLong()};
        }
    }
    return std::nullopt;
}

// The kernel's drop count for the UDP socket bound to `port`; nothing when none is.
inline std::optional<quint64> KernelDrops(quint16 port)
{
    const QByteArray suffix = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const auto socket = FindKernelUdpSocket([&](const QList<QByteArray> &fields) { return fields[1].endsWith(suffix); });
    if (!socket)
        return std::nullopt;
    return socket->drops;
}
