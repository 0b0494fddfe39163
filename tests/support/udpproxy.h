#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

#include <functional>

// A UDP proxy on loopback between one client and a server, for attacks on
// the exchange: each request goes on to the server unchanged, and what goes
// back to the client in its place is up to `Answer`. Serves on the event
// loop of the thread it lives on.
class UdpProxy : public QObject {
    Q_OBJECT

public:
    // The datagrams the client gets for the server's `reply` to its `request`,
    // the `serial`th (from 0); by default the reply as it came.
    using Answerer = std::function<QList<QByteArray>(const QByteArray &request, const QByteArray &reply, int serial)>;
    Answerer Answer = [](const QByteArray &, const QByteArray &reply, int) { return QList<QByteArray>{reply}; };

    explicit UdpProxy(QObject *parent = nullptr);

    // Listens on `address` `port` and forwards to `server` `serverPort`; false with the reason in `error`.
    bool Start(const QHostAddress &address, quint16 port, const QHostAddress &server, quint16 serverPort,
               QString *error);

    // How many of the server's replies have been answered for.
    int Replies() const { return serial; }
    // The client's requests as they came.
    QList<QByteArray> requests;

private:
    void FromClient();
    void FromServer();

    QUdpSocket clientSide;
    QUdpSocket serverSide;
    QHostAddress server;
    quint16 serverPort = 0;
    QHostAddress client;
    quint16 clientPort = 0;
    int serial = 0;
};
