#include "fakesntpserver.h"

#include "replybuilder.h"

#include <QNetworkDatagram>

#include <chrono>
#include <cmath>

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
    using namespace std::chrono;
    const std::int64_t nowNs = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const auto now = ReplyBuilder::ServerTime::UnixNs(nowNs + std::llround(serverAhead * 1e9));
    const int version = request.size() < 48 ? 4 : (quint8(request[0]) >> 3) & 7;
    // LI 0, mode 4 (server); stratum 2; poll 2^6 s; precision about a microsecond; reference 10.0.0.1.
    QByteArray header = QByteArray::fromHex("0002" "06EC" "00000000" "00000000" "0A000001");
    header[0] = char(version << 3 | 4);
    return ReplyBuilder::MakeReply(request.size() < 48 ? QByteArray(48, '\0') : request, now, now, header);
}
