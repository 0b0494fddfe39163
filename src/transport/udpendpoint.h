#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <functional>
#include <stdexcept>

// A send that could not be started: bad host or port text, a name that does
// not resolve, or a socket that refused the datagram. what() is UTF-8.
class SendFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The UDP endpoint the window hosts. It owns one socket, bound to any local
// address (IPv6 and IPv4 where the machine has both) and reports what
// happens to it only through its signals, each delivered from the event loop.
class UdpEndpoint : public QObject {
    Q_OBJECT

public:
    // Where a datagram went, written as Received writes a sender.
    struct Destination {
        QString host;
        QString port;
    };

    // Datagrams read per turn of the event loop, so a flood cannot starve it.
    static constexpr int MaxDatagramsPerTurn = 64;

    explicit UdpEndpoint(QObject *parent = nullptr);

    // Binds the local port given as decimal text ("0": any free port).
    // Success is reported by Ready, failure by WsError.
    void Open(const QString &localPort);

    // Sends `data` as one datagram to `host` (a name, an IPv4 or IPv6 address)
    // and `port` (decimal text, 1..65535), blanks around either ignored.
    // Throws SendFailure, or reports Sent later and returns the destination.
    Destination Send(const QString &host, const QString &port, const QByteArray &data);

    // Releases the socket and reports Closed.
    void Close();

    // The bound local port, 0 when not open.
    quint16 LocalPort() const;

    // The sender text of an address: plain dotted form for IPv4, even when
    // the socket is dual-stack.
    static QString HostText(const QHostAddress &address);

signals:
    void Ready();
    void Sent();
    void Received(const QString &host, const QString &port, const QByteArray &data);
    void Closed();
    void WsError(int number, const QString &description);

private:
    void ReadPending();
    QHostAddress Resolve(const QString &host) const;
    void Later(std::function<void()> event);

    QUdpSocket socket;
};
