#include <nts/connection.h>

#include <QTcpServer>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace Nts;

// The key exchange's TCP connection.
class TestConnection : public QObject {
    Q_OBJECT

private slots:
    void open_sendsSmallWritesAtOnce();
};

void TestConnection::open_sendsSmallWritesAtOnce()
{
    // The request is a small write right after the handshake's last flight;
    // under Nagle it would wait for the server's delayed ACK.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    Connection connection;
    const CancelToken cancel;
    const auto failure = connection.Open(*SocketAddress::FromText("127.0.0.1", 0), server.serverPort(),
                                         std::chrono::steady_clock::now() + std::chrono::seconds(10), cancel);
    QVERIFY(!failure);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    QCOMPARE(getsockopt(connection.Descriptor(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    QVERIFY(noDelay != 0);
}

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
