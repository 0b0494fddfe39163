#include <support/loopbackpeer.h>
#include <support/waits.h>
#include <transport/kernelreports.h>
#include <transport/udpendpoint.h>

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// The endpoint's events: each from the event loop after the call that caused
// it, datagrams whole and in order, losses counted.
class TestUdpEndpoint : public QObject {
    Q_OBJECT

private slots:
    void open_reportsReadyLater();
    void open_portInUse_reportsWsErrorOnly();
    void open_dualStackBindFails_readyOnIPv4();
    void open_tooFewDescriptors_reportsWsError_data();
    void open_tooFewDescriptors_reportsWsError();
    void close_reportsClosedAndCanReopen();
    void close_fromAHandler_nothingOfTheTurnAfterIt_data();
    void close_fromAHandler_nothingOfTheTurnAfterIt();
    void received_deliversExactPayloadAndSender_data();
    void received_deliversExactPayloadAndSender();
    void received_burstInOrderInBoundedTurns();
    void received_queueFull_dropsReportedAfterTheBacklog();
    void received_expectedPeerAheadOfAFullQueue();
    void sendTo_reachesPeerAndReportsSentLater();
    void sendTo_sentCarriesTheKernelsTransmitTime_data();
    void sendTo_sentCarriesTheKernelsTransmitTime();
    void sendTo_sentComesBeforeTheAnswerWithItsOwnStamp();
    void stopCountingLosses_fromAHandlerUnderAFlood_everyDatagramAccountedFor();
    void stampIsFor_data();
    void stampIsFor();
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

// The lowest descriptor number free now: all below it are taken.
int LowestFreeDescriptor()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);
    return probe;
}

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

void TestUdpEndpoint::open_tooFewDescriptors_reportsWsError_data()
{
    // Descriptors left for the socket, its wake-up eventfd and the reader's;
    // the error's text, or empty for an endpoint that opens.
    QTest::addColumn<int>("free");
    QTest::addColumn<QString>("error");
    QTest::newRow("none: no socket") << 0 << "ローカルポート「0」でUDPソケットを開けません [";
    QTest::newRow("one: no wake-up") << 1 << "受信スレッドを開始できません [";
    QTest::newRow("two: no eventfd for the reader") << 2 << "受信スレッドを開始できません [";
    QTest::newRow("plenty") << 64 << "";
}

// Whichever descriptor runs out, the endpoint reports it as an error and never throws.
void TestUdpEndpoint::open_tooFewDescriptors_reportsWsError()
{
    QFETCH(int, free);
    QFETCH(QString, error);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime probes memory through a pipe of its own, for which such limits leave no descriptor.
    QSKIP("the sanitizers' runtime needs descriptors of its own");
#endif
    const int lowest = LowestFreeDescriptor();
    QVERIFY(lowest >= 0);
    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(lowest + free);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &lowered) == 0);
    UdpEndpoint endpoint;
    QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
    QSignalSpy errors(&endpoint, &UdpEndpoint::WsError);
    endpoint.Open(0);
    const bool ended = QTest::qWaitFor([&] { return ready.count() + errors.count() > 0; }, 5000);
    setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY(ended);
    QCOMPARE(ready.count() + errors.count(), 1);
    if (error.isEmpty()) {
        QCOMPARE(ready.count(), 1);
        return;
    }
    QCOMPARE(errors.count(), 1);
    QCOMPARE(errors.first().at(0).toInt(), EMFILE);
    QVERIFY2(errors.first().at(1).toString().startsWith(error), qPrintable(errors.first().at(1).toString()));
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

void TestUdpEndpoint::close_fromAHandler_nothingOfTheTurnAfterIt_data()
{
    QTest::addColumn<bool>("onSent"); // else on Received
    QTest::newRow("closed on Sent") << true;
    QTest::newRow("closed on Received") << false;
}

void TestUdpEndpoint::close_fromAHandler_nothingOfTheTurnAfterIt()
{
    // Sent to its own port, each datagram is its own answer, often in the
    // same turn as the stamp that makes Sent: a handler of either closes the
    // endpoint under a delivery still going on, and reopens it for the next.
    QFETCH(bool, onSent);
    UdpEndpoint endpoint;
    QSignalSpy ready(&endpoint, &UdpEndpoint::Ready);
    int afterClose = 0;
    bool closing = false;
    const auto close = [&] {
        closing = true;
        endpoint.Close();
    };
    connect(&endpoint, &UdpEndpoint::Sent, this, [&] {
        afterClose += closing ? 1 : 0;
        if (onSent)
            close();
    });
    connect(&endpoint, &UdpEndpoint::Received, this, [&] {
        afterClose += closing ? 1 : 0;
        if (!onSent)
            close();
    });
    const std::vector<std::uint8_t> payload(48, 0x23);
    for (int i = 0; i < 20; ++i) {
        closing = false;
        endpoint.Open(0);
        QVERIFY2(ready.wait(5000), "the endpoint did not become ready");
        QVERIFY(!endpoint.SendTo(*SocketAddress::FromText("127.0.0.1", endpoint.LocalPort()), payload));
        QTRY_VERIFY2_WITH_TIMEOUT(closing, "no handler closed the endpoint", 5000);
    }
    QCOMPARE(afterClose, 0);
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

namespace {
// The endpoint's announcements in order: a sender's port for each datagram, "dropped:N" for a loss.
struct Announcements {
    QStringList events;
    int received = 0;
    quint64 dropped = 0;
    explicit Announcements(UdpEndpoint &endpoint)
    {
        QObject::connect(&endpoint, &UdpEndpoint::Received, &endpoint, [this](const ReceivedDatagram &datagram) {
            events << QString::number(datagram.sender.Port());
            ++received;
        });
        QObject::connect(&endpoint, &UdpEndpoint::Dropped, &endpoint, [this](quint64 count) {
            events << QStringLiteral("dropped:%1").arg(count);
            dropped += count;
        });
    }
};

// Holds the event loop back until the reader has seen `count` datagrams.
bool WaitUntilSeen(const UdpEndpoint &endpoint, quint64 count)
{
    const auto seen = [&] {
        const DatagramReader::Counters totals = endpoint.ReaderTotals();
        return totals.read + totals.kernelDropped;
    };
    QDeadlineTimer deadline(30000);
    while (seen() < count && !deadline.hasExpired())
        QThread::msleep(5);
    return seen() == count;
}
} // namespace

void TestUdpEndpoint::received_queueFull_dropsReportedAfterTheBacklog()
{
    OpenEndpoint open;
    open.endpoint.SetQueueLimits({50, 1 << 20});
    Announcements announced(open.endpoint);

    constexpr int sent = 200;
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    for (int i = 0; i < sent; ++i)
        peer.writeDatagram(QByteArray(48, char(i)), QHostAddress::LocalHost, open.endpoint.LocalPort());
    QVERIFY(WaitUntilSeen(open.endpoint, sent));

    QTRY_COMPARE_WITH_TIMEOUT(quint64(announced.received) + announced.dropped, quint64(sent), GenerousWaitMs);
    QCOMPARE(announced.received, 50);
    // The loss is reported once the datagrams queued before it are announced.
    QCOMPARE(announced.events.size(), 51);
    QCOMPARE(announced.events.last(), QStringLiteral("dropped:150"));
}

void TestUdpEndpoint::received_expectedPeerAheadOfAFullQueue()
{
    OpenEndpoint open;
    open.endpoint.SetQueueLimits({50, 1 << 20});
    QUdpSocket flood;
    QUdpSocket server;
    QVERIFY(flood.bind(QHostAddress::LocalHost, 0));
    QVERIFY(server.bind(QHostAddress::LocalHost, 0));
    open.endpoint.Expect(*SocketAddress::FromText("127.0.0.1", server.localPort()));
    Announcements announced(open.endpoint);

    // The reply arrives amid a flood that has already filled the queue.
    for (int i = 0; i < 200; ++i)
        flood.writeDatagram(QByteArray(48, 'f'), QHostAddress::LocalHost, open.endpoint.LocalPort());
    server.writeDatagram(QByteArray(48, 'r'), QHostAddress::LocalHost, open.endpoint.LocalPort());
    for (int i = 0; i < 200; ++i)
        flood.writeDatagram(QByteArray(48, 'f'), QHostAddress::LocalHost, open.endpoint.LocalPort());
    QVERIFY(WaitUntilSeen(open.endpoint, 401));

    QTRY_COMPARE_WITH_TIMEOUT(quint64(announced.received) + announced.dropped, quint64(401), GenerousWaitMs);
    QCOMPARE(announced.received, 51);
    QCOMPARE(announced.events.first(), QString::number(server.localPort()));
    QCOMPARE(announced.events.count(QString::number(server.localPort())), 1);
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
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasPendingDatagrams(), GenerousWaitMs);
    QCOMPARE(peer.receiveDatagram().data(), QByteArray("\x23\0\0\0req", 7));
}

void TestUdpEndpoint::sendTo_sentCarriesTheKernelsTransmitTime_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4 peer") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6 peer") << QStringLiteral("::1");
}

void TestUdpEndpoint::sendTo_sentCarriesTheKernelsTransmitTime()
{
    QFETCH(QString, host);
    LoopbackPeer peer(qPrintable(host));
    if (!peer.Usable())
        QSKIP("no such loopback address here");
    OpenEndpoint open;
    if (!peer.address.IsIPv4() && !open.endpoint.DualStack())
        QSKIP("the endpoint is IPv4 only here");
    QSignalSpy sent(&open.endpoint, &UdpEndpoint::Sent);
    // A machine too loaded to read the stamp in time gets Sent without one; a few tries allow for that.
    int stamped = 0;
    for (int i = 0; i < 5 && stamped == 0; ++i) {
        const ClockReading before = ReadClocks();
        QVERIFY(!open.endpoint.SendTo(peer.address, std::vector<std::uint8_t>(48, 0x23)));
        QVERIFY(sent.wait(5000));
        const ClockReading after = ReadClocks();
        const qint64 stamp = sent.takeFirst().at(0).toLongLong();
        QVERIFY(peer.Receive());
        if (stamp == 0)
            continue;
        ++stamped;
        QVERIFY2(stamp >= before.realtimeNs && stamp <= after.realtimeNs,
                 qPrintable(QStringLiteral("%1 not within [%2, %3]").arg(stamp).arg(before.realtimeNs).arg(after.realtimeNs)));
    }
    QVERIFY2(stamped > 0, "no Sent carried the kernel's transmit time");
}

void TestUdpEndpoint::sendTo_sentComesBeforeTheAnswerWithItsOwnStamp()
{
    // Sent to the endpoint's own port, each datagram is its own answer, and
    // may reach the reader before the sender's thread has posted anything,
    // or before the stamp is read: then Sent goes first without it, and the
    // stamp left behind must not pass for the next send's.
    OpenEndpoint open;
    QStringList events;
    std::vector<qint64> stamps;
    connect(&open.endpoint, &UdpEndpoint::Sent, this, [&](qint64 stamp) {
        events << "Sent";
        stamps.push_back(stamp);
    });
    connect(&open.endpoint, &UdpEndpoint::Received, this, [&] { events << "Received"; });
    const SocketAddress self = *SocketAddress::FromText("127.0.0.1", open.endpoint.LocalPort());
    const std::vector<std::uint8_t> payload(48, 0x23);
    constexpr int sends = 100;
    std::vector<std::int64_t> sentAfter;
    for (int i = 0; i < sends; ++i) {
        sentAfter.push_back(ReadClocks().realtimeNs);
        QVERIFY(!open.endpoint.SendTo(self, payload));
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 2 * (i + 1), GenerousWaitMs);
    }
    for (qsizetype i = 0; i < events.size(); i += 2)
        QCOMPARE(events.mid(i, 2), (QStringList{"Sent", "Received"}));
    int stamped = 0;
    for (int i = 0; i < sends; ++i) {
        if (stamps[i] == 0)
            continue;
        ++stamped;
        QVERIFY2(stamps[i] >= sentAfter[i], qPrintable(QStringLiteral("send %1 got an earlier send's stamp").arg(i)));
    }
    QVERIFY(stamped > 0);
}

void TestUdpEndpoint::stopCountingLosses_fromAHandlerUnderAFlood_everyDatagramAccountedFor()
{
    // Four senders at full speed, stopped from a handler in the middle of a
    // delivery, as a run's end is: what was announced, what was reported lost
    // and what the stop counts are all that reached the socket.
    OpenEndpoint open;
    quint64 announced = 0;
    quint64 reported = 0;
    std::optional<quint64> counted;
    connect(&open.endpoint, &UdpEndpoint::Received, this, [&] {
        if (++announced == 20000)
            counted = open.endpoint.StopCountingLosses();
    });
    connect(&open.endpoint, &UdpEndpoint::Dropped, this, [&](quint64 count) { reported += count; });
    std::atomic<bool> stop = false;
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&stop, port = open.endpoint.LocalPort()] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const char payload[48] = {};
            while (!stop)
                ::sendto(fd, payload, sizeof payload, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            ::close(fd);
        });
    }
    const bool stopped = QTest::qWaitFor([&] { return counted.has_value(); }, 60000);
    stop = true;
    for (std::thread &sender : senders)
        sender.join();
    QVERIFY2(stopped, "20,000 datagrams were not announced within 60 s");
    QTest::qWait(100); // anything announced after the stop would be counted twice
    const DatagramReader::Counters totals = open.endpoint.ReaderTotals();
    QCOMPARE(announced + reported + *counted, totals.read + totals.kernelDropped);
}

void TestUdpEndpoint::stampIsFor_data()
{
    QTest::addColumn<quint32>("key");
    QTest::addColumn<quint32>("awaited");
    QTest::addColumn<bool>("isFor");
    QTest::newRow("the awaited send's") << 7u << 7u << true;
    QTest::newRow("a later one: a failed send took a number") << 8u << 7u << true;
    QTest::newRow("an earlier send's, come late") << 6u << 7u << false;
    QTest::newRow("awaited past the wrap, stamp before it") << 0xffffffffu << 0u << false;
    QTest::newRow("stamp past the wrap") << 0u << 0xffffffffu << true;
}

void TestUdpEndpoint::stampIsFor()
{
    QFETCH(quint32, key);
    QFETCH(quint32, awaited);
    QFETCH(bool, isFor);
    QCOMPARE(StampIsFor(key, awaited), isFor);
}

QTEST_GUILESS_MAIN(TestUdpEndpoint)
#include "tst_udpendpoint.moc"
