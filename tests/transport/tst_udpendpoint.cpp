#include <transport/udpendpoint.h>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

class tst_UdpEndpoint : public QObject {
    Q_OBJECT

private slots:
    void open_reportsReadyOnAFreePort();
    void open_badPortText_reportsWsErrorOnly();
    void close_reportsClosedAndCanReopen();
    void received_deliversExactPayloadAndSender_data();
    void received_deliversExactPayloadAndSender();
    void received_fromIPv6Peer();
    void received_burstIsReadInBoundedBatches();
    void send_reachesPeerAndReportsSent_data();
    void send_reachesPeerAndReportsSent();
    void send_badInputRaisesAndReportsNothing_data();
    void send_badInputRaisesAndReportsNothing();
    void send_beforeOpenRaises();

private:
    static bool HasIPv6Loopback();
};

namespace {
// An endpoint opened and ready.
struct OpenEndpoint {
    UdpEndpoint endpoint;
    OpenEndpoint()
    {
        QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
        endpoint.Open(QStringLiteral("0"));
        if (!ready.wait(2000))
            qFatal("endpoint did not become ready");
    }
};
} // namespace

bool tst_UdpEndpoint::HasIPv6Loopback()
{
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHostIPv6, 0);
}

void tst_UdpEndpoint::open_reportsReadyOnAFreePort()
{
    UdpEndpoint endpoint;
    QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
    QSignalSpy errors(&endpoint, &UdpEndpoint::WsError);
    endpoint.Open(QStringLiteral("0"));
    QCOMPARE(ready.count(), 0); // reported from the event loop, not during the call
    QVERIFY(ready.wait(2000));
    QVERIFY(endpoint.LocalPort() != 0);
    QCOMPARE(errors.count(), 0);
}

void tst_UdpEndpoint::open_badPortText_reportsWsErrorOnly()
{
    UdpEndpoint endpoint;
    QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
    QSignalSpy closed(&endpoint, &UdpEndpoint::Closed);
    QSignalSpy errors(&endpoint, &UdpEndpoint::WsError);
    endpoint.Open(QStringLiteral("abc"));
    QVERIFY(errors.wait(2000));
    QVERIFY(errors.first().at(1).toString().contains(QStringLiteral("abc")));
    QTest::qWait(50);
    QCOMPARE(ready.count(), 0);
    QCOMPARE(closed.count(), 0); // a failed open never looks like a close, so nothing re-opens in a loop
    QCOMPARE(endpoint.LocalPort(), quint16(0));
}

void tst_UdpEndpoint::close_reportsClosedAndCanReopen()
{
    OpenEndpoint open;
    QSignalSpy closed(&open.endpoint, &UdpEndpoint::Closed);
    QSignalSpy ready(&open.endpoint, &UdpEndpoint::Ready);
    open.endpoint.Close();
    QVERIFY(closed.wait(2000));
    QCOMPARE(open.endpoint.LocalPort(), quint16(0));
    open.endpoint.Open(QStringLiteral("0"));
    QVERIFY(ready.wait(2000));
    QVERIFY(open.endpoint.LocalPort() != 0);
}

void tst_UdpEndpoint::received_deliversExactPayloadAndSender_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("zero bytes inside") << QByteArray("\x24\0\0\x01\0\xff", 6);
    QTest::newRow("empty datagram") << QByteArray();
    QTest::newRow("all zero 48 bytes") << QByteArray(48, '\0');
    QTest::newRow("largest UDP payload") << QByteArray(65507, '\x5a');
}

void tst_UdpEndpoint::received_deliversExactPayloadAndSender()
{
    QFETCH(QByteArray, payload);
    OpenEndpoint open;
    QSignalSpy received(&open.endpoint, &UdpEndpoint::Received);

    // Two unrelated senders: every datagram is delivered, whoever sent it.
    QUdpSocket first, second;
    QVERIFY2(first.bind(QHostAddress::LocalHost, 0), qPrintable(first.errorString()));
    QVERIFY2(second.bind(QHostAddress::LocalHost, 0), qPrintable(second.errorString()));
    QCOMPARE(first.writeDatagram(payload, QHostAddress::LocalHost, open.endpoint.LocalPort()),
             payload.size());
    QCOMPARE(second.writeDatagram(payload, QHostAddress::LocalHost, open.endpoint.LocalPort()),
             payload.size());

    QTRY_COMPARE(received.count(), 2);
    const QStringList senders = {received[0][1].toString(), received[1][1].toString()};
    for (const QList<QVariant> &event : received) {
        QCOMPARE(event.at(0).toString(), QStringLiteral("127.0.0.1")); // never ::ffff:127.0.0.1
        QCOMPARE(event.at(2).toByteArray(), payload);
    }
    QVERIFY(senders.contains(QString::number(first.localPort())));
    QVERIFY(senders.contains(QString::number(second.localPort())));
}

void tst_UdpEndpoint::received_fromIPv6Peer()
{
    if (!HasIPv6Loopback())
        QSKIP("this machine has no IPv6 loopback");
    OpenEndpoint open;
    QSignalSpy received(&open.endpoint, &UdpEndpoint::Received);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHostIPv6, 0));
    peer.writeDatagram(QByteArray("v6"), QHostAddress::LocalHostIPv6, open.endpoint.LocalPort());
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received[0][0].toString(), QStringLiteral("::1"));
    QCOMPARE(received[0][1].toString(), QString::number(peer.localPort()));
}

void tst_UdpEndpoint::received_burstIsReadInBoundedBatches()
{
    OpenEndpoint open;
    int inThisTurn = 0;
    int mostInOneTurn = 0;
    int total = 0;
    connect(&open.endpoint, &UdpEndpoint::Received, this, [&] {
        ++total;
        mostInOneTurn = std::max(mostInOneTurn, ++inThisTurn);
    });

    constexpr int burst = 200; // more than a few batches, less than the kernel's receive buffer holds
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    for (int i = 0; i < burst; ++i)
        peer.writeDatagram(QByteArray(48, char(i)), QHostAddress::LocalHost, open.endpoint.LocalPort());

    QDeadlineTimer deadline(5000);
    while (total < burst && !deadline.hasExpired()) {
        inThisTurn = 0;
        QCoreApplication::processEvents();
    }
    QCOMPARE(total, burst);
    QVERIFY2(mostInOneTurn <= UdpEndpoint::MaxDatagramsPerTurn,
             qPrintable(QStringLiteral("%1 datagrams in one turn").arg(mostInOneTurn)));
}

void tst_UdpEndpoint::send_reachesPeerAndReportsSent_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QStringList>("destinations"); // the acceptable address texts
    const QStringList v4 = {"127.0.0.1"}, v6 = {"::1"};
    QTest::newRow("IPv4 literal") << "127.0.0.1" << "" << false << v4;
    QTest::newRow("blanks around host and port") << "  127.0.0.1 " << " %1 " << false << v4;
    QTest::newRow("name of either family") << "localhost" << "" << false << (v4 + v6);
    QTest::newRow("IPv6 literal") << "::1" << "" << true << v6;
    QTest::newRow("IPv6 literal in brackets") << "[::1]" << "" << true << v6;
}

void tst_UdpEndpoint::send_reachesPeerAndReportsSent()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, ipv6);
    QFETCH(QStringList, destinations);
    if (ipv6 && !HasIPv6Loopback())
        QSKIP("this machine has no IPv6 loopback");

    OpenEndpoint open;
    QUdpSocket peer;
    // "localhost" may resolve to either family: listen on both.
    QVERIFY(peer.bind(ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::Any, 0));
    const QString portText = port.isEmpty() ? QString::number(peer.localPort())
                                            : port.arg(peer.localPort());
    QSignalSpy sent(&open.endpoint, &UdpEndpoint::Sent);

    const QByteArray payload("\x23\0\0\0request", 11);
    const UdpEndpoint::Destination destination = open.endpoint.Send(host, portText, payload);

    QCOMPARE(sent.count(), 0);
    QVERIFY(sent.wait(2000));
    QCOMPARE(destination.port, QString::number(peer.localPort()));
    QVERIFY2(destinations.contains(destination.host), qPrintable(destination.host));
    QTRY_VERIFY(peer.hasPendingDatagrams());
    QCOMPARE(peer.receiveDatagram().data(), payload);
}

void tst_UdpEndpoint::send_badInputRaisesAndReportsNothing_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("named"); // what the description must mention
    QTest::newRow("empty host") << "" << "123" << "ホスト名が空";
    QTest::newRow("blank host") << "   " << "123" << "ホスト名が空";
    QTest::newRow("host that does not resolve") << "no-such-host.invalid" << "123" << "no-such-host.invalid";
    QTest::newRow("host of 300 characters") << QString(300, u'a') << "123" << QString(300, u'a');
    QTest::newRow("empty port") << "127.0.0.1" << "" << "ポート番号";
    QTest::newRow("port not a number") << "127.0.0.1" << "abc" << "abc";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "「0」";
    QTest::newRow("port 65536") << "127.0.0.1" << "65536" << "65536";
    QTest::newRow("negative port") << "127.0.0.1" << "-1" << "-1";
    QTest::newRow("port with sign") << "127.0.0.1" << "+123" << "+123";
    QTest::newRow("port far too long") << "127.0.0.1" << "0000000123" << "0000000123";
}

void tst_UdpEndpoint::send_badInputRaisesAndReportsNothing()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, named);
    OpenEndpoint open;
    QSignalSpy sent(&open.endpoint, &UdpEndpoint::Sent);
    QSignalSpy errors(&open.endpoint, &UdpEndpoint::WsError);

    QString description;
    try {
        open.endpoint.Send(host, port, QByteArray(48, '\0'));
    } catch (const SendFailure &failure) {
        description = QString::fromUtf8(failure.what());
    }
    QVERIFY2(description.contains(named), qPrintable(description));
    QTest::qWait(20);
    QCOMPARE(sent.count(), 0);
    QCOMPARE(errors.count(), 0);
}

void tst_UdpEndpoint::send_beforeOpenRaises()
{
    UdpEndpoint endpoint;
    QVERIFY_THROWS_EXCEPTION(SendFailure,
                             endpoint.Send(QStringLiteral("127.0.0.1"), QStringLiteral("123"), "x"));
}

QTEST_GUILESS_MAIN(tst_UdpEndpoint)
#include "tst_udpendpoint.moc"
