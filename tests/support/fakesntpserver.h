#pragma once

#include <QByteArray>
#include <QObject>
#include <QUdpSocket>

#include <functional>

// A minimal SNTP server on loopback for tests: answers each request with a
// reply made from it by `Answer` (none when that is empty), and keeps what it
// received and sent.
class FakeSntpServer : public QObject {
    Q_OBJECT

public:
    // Makes the reply to one request; by default a stratum 2 server whose
    // clock reads the client's own clock `serverAhead` seconds ahead.
    std::function<QByteArray(const QByteArray &request)> Answer;

    explicit FakeSntpServer(double serverAhead = 0, const QHostAddress &address = QHostAddress::LocalHost,
                            QObject *parent = nullptr);

    quint16 Port() const { return socket.localPort(); }
    QList<QByteArray> requests;
    QList<QByteArray> replies;

    // A well-formed reply to `request`: originate = the request's transmit
    // timestamp, receive and transmit timestamps = the local clock plus
    // `serverAhead` seconds, header LI 0, version as asked, mode 4, stratum 2.
    static QByteArray ReplyTo(const QByteArray &request, double serverAhead);

    // Sends `datagram` from the server's port to the client last served.
    void SendToClient(const QByteArray &datagram);

signals:
    void Replied();

private:
    QUdpSocket socket;
    QHostAddress client;
    quint16 clientPort = 0;
};
