#include "udpproxy.h"

#include <QNetworkDatagram>

UdpProxy::UdpProxy(QObject *parent)
    : QObject(parent)
{
    connect(&clientSide, &QUdpSocket::readyRead, this, &UdpProxy::FromClient);
    connect(&serverSide, &QUdpSocket::readyRead, this, &UdpProxy::FromServer);
}

bool UdpProxy::Start(const QHostAddress &address, quint16 port, const QHostAddress &to, quint16 toPort,
                     QString *error)
{
    server = to;
    serverPort = toPort;
    // The server sees the proxy as a client on its own loopback address.
    if (!clientSide.bind(address, port) || !serverSide.bind(QHostAddress(QHostAddress::LocalHost), 0)) {
        *error = QStringLiteral("the proxy cannot listen on %1 port %2: %3")
                     .arg(address.toString())
                     .arg(port)
                     .arg(clientSide.errorString());
        return false;
    }
    return true;
}

void UdpProxy::FromClient()
{
    while (clientSide.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = clientSide.receiveDatagram();
        client = datagram.senderAddress();
        clientPort = quint16(datagram.senderPort());
        requests << datagram.data();
        serverSide.writeDatagram(requests.last(), server, serverPort);
    }
}

void UdpProxy::FromServer()
{
    while (serverSide.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = serverSide.receiveDatagram();
        if (datagram.senderAddress().toIPv4Address() != server.toIPv4Address() || datagram.senderPort() != serverPort)
            continue;
        for (const QByteArray &answer : Answer(requests.value(requests.size() - 1), datagram.data(), serial))
            clientSide.writeDatagram(answer, client, clientPort);
        ++serial;
    }
}
