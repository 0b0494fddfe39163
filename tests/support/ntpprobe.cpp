#include "ntpprobe.h"

#include <QByteArray>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {
constexpr int MessageBytes = 48;    // an SNTP message without extensions
constexpr char ClientRequest = 0x23; // LI 0, version 4, mode 3 (client)
constexpr int StratumOffset = 1;    // byte 1 of the header
} // namespace

std::optional<int> ProbeStratum(const QHostAddress &address, quint16 port, int timeoutMs)
{
    QUdpSocket socket;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket.bind(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0))
        return std::nullopt;
    QByteArray request(MessageBytes, '\0');
    request[0] = ClientRequest;
    socket.writeDatagram(request, address, port);
    if (!socket.waitForReadyRead(timeoutMs))
        return std::nullopt;
    const QByteArray reply = socket.receiveDatagram().data();
    if (reply.size() < MessageBytes)
        return std::nullopt;
    return quint8(reply[StratumOffset]);
}

bool AcceptsTcp(const QHostAddress &address, quint16 port, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(timeoutMs);
}
