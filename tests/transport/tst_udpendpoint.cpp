#include <support/loopbackpeer.h>
#include <transport/udpendpoint.h>

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>


// The endpoint's events: each from the event loop after the call that caused
// it, datagrams whole and in order, losses counted.
class TestUdpEndpoint : public QObject {
    Q_OBJECT

private slots:
    void open_reportsReadyLater();
    void open_portInUse_reportsWsErrorOnly();
    void open_dualStackBindFails_readyOnIPv4();
    void close_reportsClosedAndCanReopen();
    void received_deliversExactPayloadAndSender_data();
    void received_deliversExactPayloadAndSender();
    void received_burstInOrderInBoundedTurns();
    void received_queueFull_dropsCountedAndReported();
    void sendTo_reachesPeerAndReportsSentLater();
    void sendTo_sentComesBeforeTheAnswer();
};

namespace {
// An endpoint opened and ready.
struct OpenEndpoint {
    UdpEndpoint endpoint;
    explicit OpenEndpoint(std::uint16_t port = 0)
    {
        QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
        endpoint.Open(port);
        if (!ready.wait(5000))
            qFatal("endpoint did not become ready");
    }
};

QByteArray Payload(const ReceivedDatagram &datagram)
{
    return QByteArray(reinterpret_cast<const char *>(datagram.payload.data()), qsizetype(datagram.payload.size()));
}
} // namespace

void TestUdpEndpoint::open_reportsReadyLater()
{
    UdpEndpoint endpoint;
    QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
    QSignalSpy errors(&endpoint, &UdpEndpoint::WsError);
    endpoint.Open(0);
    QCOMPARE(ready.count(), 0); // from the event loop, not during the call
    QVERIFY(ready.wait(5000));
    QVERIFY(endpoint.LocalPort() != 0);
    QCOMPARE(errors.count(), 0);
}

void TestUdpEndpoint::open_portInUse_reportsWsErrorOnly()
{
    // A dual-stack socket holding the port leaves neither the dual-stack nor the IPv4 bind free.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::Any, 0));
    UdpEndpoint endpoint;
    QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
    QSignalSpy closed(&endpoint, &UdpEndpoint::Closed);
    QSignalSpy errors(&endpoint, &UdpEndpoint::WsError);
    endpoint.Open(holder.localPort());
    QVERIFY(errors.wait(5000));
    QCOMPARE(errors.first().at(0).toInt(), EADDRINUSE);
    QVERIFY2(errors.first().at(1).toString().startsWith(
                 QStringLiteral("ローカルポート「%1」でUDPソケットを開けません [").arg(holder.localPort())),
             qPrintable(errors.first().at(1).toString()));
    QTest::qWait(20);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(closed.count(), 0); // a failed open never looks like a close, so nothing re-opens in a loop
    QCOMPARE(endpoint.LocalPort(), quint16(0));
}

void TestUdpEndpoint::open_dualStackBindFails_readyOnIPv4()
{
    const DualStackBlocker blocker;
    if (blocker.Port() == 0)
        QSKIP("this machine has no IPv6, so the dual-stack bind cannot be made to fail");
    OpenEndpoint open(blocker.Port());
    QVERIFY(!open.endpoint.DualStack());
    QSignalSpy received(&open.endpoint, &UdpEndpoint::Received);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    peer.writeDatagram(QByteArray("v4"), QHostAddress::LocalHost, open.endpoint.LocalPort());
    QVERIFY(received.wait(5000));
    QCOMPARE(received[0][0].value<ReceivedDatagram>().sender.HostText(), std::string("127.0.0.1"));
}

void TestUdpEndpoint::close_reportsClosedAndCanReopen()
{
    OpenEndpoint open;
    QSignalSpy closed(&open.endpoint, &UdpEndpoint::Closed);
    QSignalSpy ready(&open.endpoint, &UdpEndpoint::Ready);
    open.endpoint.Close();
    QCOMPARE(open.endpoint.LocalPort(), quint16(0));
    QVERIFY(closed.wait(5000));
    open.endpoint.Open(0);
    QVERIFY(ready.wait(5000));
    QVERIFY(open.endpoint.LocalPort() != 0);
}

void TestUdpEndpoint::received_deliversExactPayloadAndSender_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("zero bytes inside") << QByteArray("\x24\0\0\x01\0\xff", 6) << false;
    QTest::newRow("empty datagram") << QByteArray() << false;
    QTest::newRow("all zero 48 bytes") << QByteArray(48, '\0') << false;
    QTest::newRow("largest UDP payload over IPv4") << QByteArray(65507, '\x5a') << false;
    QTest::newRow("from an IPv6 peer") << QByteArray("v6") << true;
}

void TestUdpEndpoint::received_deliversExactPayloadAndSender()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ipv6);
    const QHostAddress loopback = ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;
    QUdpSocket peer;
    if (!peer.bind(loopback, 0))
        QSKIP("this machine has no IPv6 loopback");
    OpenEndpoint open;
    QSignalSpy received(&open.endpoint, &UdpEndpoint::Received);
    QCOMPARE(peer.writeDatagram(payload, loopback, open.endpoint.LocalPort()), payload.size());

    QVERIFY(received.wait(5000));
    const auto datagram = received[0][0].value<ReceivedDatagram>();
    QCOMPARE(Payload(datagram), payload);
    QCOMPARE(datagram.sender.HostText(), std::string(ipv6 ? "::1" : "127.0.0.1")); // never ::ffff:127.0.0.1
    QCOMPARE(datagram.sender.Port(), peer.localPort());
}

void TestUdpEndpoint::received_burstInOrderInBoundedTurns()
{
    OpenEndpoint open;
    std::size_t inThisTurn = 0;
    std::size_t mostInOneTurn = 0;
    QList<QByteArray> payloads;
    connect(&open.endpoint, &UdpEndpoint::Received, this, [&](const ReceivedDatagram &datagram) {
        payloads << Payload(datagram);
        mostInOneTurn = std::max(mostInOneTurn, ++inThisTurn);
    });

    constexpr int burst = 300; // several turns' worth, well inside the socket's buffer
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    for (int i = 0; i < burst; ++i)
        peer.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, open.endpoint.LocalPort());

    QDeadlineTimer deadline(30000);
    while (payloads.size() < burst && !deadline.hasExpired()) {
        inThisTurn = 0;
        QCoreApplication::processEvents();
    }
    QCOMPARE(payloads.size(), burst);
    for (int i = 0; i < burst; ++i)
        QCOMPARE(payloads[i], QByteArray::number(i));
    QVERIFY2(mostInOneTurn <= UdpEndpoint::MaxDatagramsPerTurn, qPrintable(QString::number(mostInOneTurn)));
}

void TestUdpEndpoint::received_queueFull_dropsCountedAndReported()
{
    OpenEndpoint open;
    open.endpoint.SetQueueLimits({50, 1 << 20});
    quint64 dropped = 0;
    int received = 0;
    connect(&open.endpoint, &UdpEndpoint::Dropped, this, [&](quint64 count) { dropped += count; });
    connect(&open.endpoint, &UdpEndpoint::Received, this, [&] { ++received; });

    // The event loop is held back until the reader has seen every datagram.
    constexpr int sent = 200;
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    for (int i = 0; i < sent; ++i)
        peer.writeDatagram(QByteArray(48, char(i)), QHostAddress::LocalHost, open.endpoint.LocalPort());
    const auto seen = [&] {
        const DatagramReader::Counters totals = open.endpoint.ReaderTotals();
        return totals.read + totals.kernelDropped;
    };
    QDeadlineTimer deadline(30000);
    while (seen() < sent && !deadline.hasExpired())
        QThread::msleep(5);
    QCOMPARE(seen(), quint64(sent));

    QTRY_COMPARE(quint64(received) + dropped, quint64(sent));
    QCOMPARE(received, 50);
}

void TestUdpEndpoint::sendTo_reachesPeerAndReportsSentLater()
{
    OpenEndpoint open;
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    QSignalSpy sent(&open.endpoint, &UdpEndpoint::Sent);
    const std::vector<std::uint8_t> payload{0x23, 0, 0, 0, 'r', 'e', 'q'};
    QVERIFY(!open.endpoint.SendTo(*SocketAddress::FromText("127.0.0.1", peer.localPort()), payload));
    QCOMPARE(sent.count(), 0);
    QVERIFY(sent.wait(5000));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("\x23\0\0\0req", 7));
}

void TestUdpEndpoint::sendTo_sentComesBeforeTheAnswer()
{
    // Sent to the endpoint's own port, each datagram is its own answer, and
    // may reach the reader before the sender's thread has posted anything.
    OpenEndpoint open;
    QStringList events;
    connect(&open.endpoint, &UdpEndpoint::Sent, this, [&] { events << "Sent"; });
    connect(&open.endpoint, &UdpEndpoint::Received, this, [&] { events << "Received"; });
    const SocketAddress self = *SocketAddress::FromText("127.0.0.1", open.endpoint.LocalPort());
    const std::vector<std::uint8_t> payload(48, 0x23);
    for (int i = 0; i < 50; ++i) {
        QVERIFY(!open.endpoint.SendTo(self, payload));
        QTRY_COMPARE(events.size(), 2 * (i + 1));
    }
    for (qsizetype i = 0; i < events.size(); i += 2)
        QCOMPARE(events.mid(i, 2), (QStringList{"Sent", "Received"}));
}

QTEST_GUILESS_MAIN(TestUdpEndpoint)
#include "tst_udpendpoint.moc"
