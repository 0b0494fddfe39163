#include "fakesntpserver.h"

#include <QNetworkDatagram>

#include <chrono>
#include <cmath>

namespace {
void PutUInt32(QByteArray &data, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[offset + i] = char(value >> (24 - 8 * i));
}

// NTP timestamp of now + `ahead` seconds, at `offset` of `data`.
void PutNow(QByteArray &data, int offset, double ahead)
{
    using namespace std::chrono;
    constexpr double unixToNtp = 2208988800.0;
    const double now = duration<double>(system_clock::now().time_since_epoch()).count() + ahead
        + unixToNtp;
    const double seconds = std::floor(now);
    PutUInt32(data, offset, quint32(std::fmod(seconds, 4294967296.0)));
    PutUInt32(data, offset + 4, quint32((now - seconds) * 4294967296.0));
}
} // namespace

FakeSntpServer::FakeSntpServer(double serverAhead, const QHostAddress &address, QObject *parent)
    : QObject(parent)
    , Answer([serverAhead](const QByteArray &request) { return ReplyTo(request, serverAhead); })
{
    socket.bind(address, 0);
    connect(&socket, &QUdpSocket::readyRead, this, [this] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket.receiveDatagram();
            requests.append(request.data());
            client = request.senderAddress();
            clientPort = quint16(request.senderPort());
            const QByteArray reply = Answer(request.data());
            if (reply.isEmpty())
                continue;
            replies.append(reply);
            socket.writeDatagram(reply, request.senderAddress(), quint16(request.senderPort()));
            emit Replied();
        }
    });
}

void FakeSntpServer::SendToClient(const QByteArray &datagram)
{
    socket.writeDatagram(datagram, client, clientPort);
}

QByteArray FakeSntpServer::ReplyTo(const QByteArray &request, double serverAhead)
{
    QByteArray reply(48, '\0');
    const int version = request.isEmpty() ? 4 : (quint8(request[0]) >> 3) & 7;
    reply[0] = char(version << 3 | 4);       // LI 0, mode 4 (server)
    reply[1] = 2;                            // stratum 2
    reply[2] = 6;                            // poll 2^6 s
    reply[3] = char(-20);                    // precision about a microsecond
    PutUInt32(reply, 12, 0x0A000001);        // reference: 10.0.0.1
    reply.replace(24, 8, request.mid(40, 8)); // originate = the request's transmit timestamp
    PutNow(reply, 32, serverAhead);
    PutNow(reply, 40, serverAhead);
    return reply;
}
