#include <support/loopbackpeer.h>
#include <support/netns.h>
#include <transport/udpsocket.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_METATYPE(SendError)

namespace {
SocketAddress Address(const char *host, std::uint16_t port)
{
    const std::optional<SocketAddress> address = SocketAddress::FromText(host, port);
    if (!address)
        qFatal("not a numeric address: %s", host);
    return *address;
}

bool MachineHasIPv6()
{
    return LoopbackPeer("::1").Usable();
}

// Inside a namespace: IPv6 sockets are made IPv6-only unless they say otherwise.
bool MakeIPv6SocketsV6OnlyByDefault()
{
    QFile setting(QStringLiteral("/proc/sys/net/ipv6/bindv6only"));
    return setting.open(QIODevice::WriteOnly) && setting.write("1\n") == 2;
}

// Inside a namespace: a firewall rule that refuses every UDP datagram to port 9
// as it leaves (sendto then fails with EPERM). The reason when it cannot be made.
QString RefuseUdpToPort9()
{
    QString nft = QStandardPaths::findExecutable(QStringLiteral("nft"));
    if (nft.isEmpty())
        nft = QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (nft.isEmpty())
        return QStringLiteral("nft (nftables) is not installed");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(nft, {QStringLiteral("-f"), QStringLiteral("-")});
    process.write("table inet refuse {\n"
                  "  chain out { type filter hook output priority 0; udp dport 9 drop; }\n"
                  "}\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("nft failed: %1").arg(QString::fromLocal8Bit(process.readAll()));
    return {};
}

// Both ways between `socket` and a peer on `host`: the sender as the socket
// sees it, and the reply by SendTo to exactly that address.
void ExchangeWith(UdpSocket &socket, const char *host, const char *expectedSenderText)
{
    LoopbackPeer peer(host);
    QVERIFY2(peer.Usable(), host);
    const std::vector<std::uint8_t> request{0x23, 0x00, 0x7f};
    QVERIFY(peer.SendTo(Address(host, socket.LocalPort()), request));
    SocketAddress sender;
    const auto received = LoopbackPeer::ReceiveOn(socket.Descriptor(), &sender);
    QVERIFY2(received, "the socket got nothing");
    QVERIFY(*received == request);
    QCOMPARE(QString::fromStdString(sender.HostText()), QString::fromLatin1(expectedSenderText));
    QCOMPARE(sender.Port(), peer.address.Port());

    // Sent to the plain address too, as a caller that parsed the text would.
    const std::vector<std::uint8_t> reply{0x24, 0x00};
    for (const SocketAddress &to : {sender, Address(expectedSenderText, sender.Port())}) {
        const std::optional<SendFailure> failure = socket.SendTo(to, reply);
        QVERIFY2(!failure, failure ? std::strerror(failure->systemError) : "");
        const auto back = peer.Receive();
        QVERIFY2(back, "the peer got nothing");
        QVERIFY(*back == reply);
    }
}
} // namespace

class TestUdpSocket : public QObject {
    Q_OBJECT

private slots:
    void open_isDualStackWhereIPv6Exists_data();
    void open_isDualStackWhereIPv6Exists();
    void open_dualStackBindFails_fallsBackToIPv4();
    void open_portTaken_failsWithErrno();
    void sendTo_failsWithKind_data();
    void sendTo_failsWithKind();
    void isUnspecified_data();
    void isUnspecified();
};

void TestUdpSocket::open_isDualStackWhereIPv6Exists_data()
{
    QTest::addColumn<QString>("peerHost");
    QTest::addColumn<QString>("senderText");
    QTest::addColumn<bool>("v6OnlyByDefault"); // net.ipv6.bindv6only=1, in a namespace of its own
    QTest::newRow("IPv4 peer, shown unmapped") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("IPv6 peer") << QStringLiteral("::1") << QStringLiteral("::1") << false;
    QTest::newRow("IPv4 peer, bindv6only=1") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("IPv6 peer, bindv6only=1") << QStringLiteral("::1") << QStringLiteral("::1") << true;
}

void TestUdpSocket::open_isDualStackWhereIPv6Exists()
{
    QFETCH(QString, peerHost);
    QFETCH(QString, senderText);
    QFETCH(bool, v6OnlyByDefault);
    if (v6OnlyByDefault) {
        NETNS_RUN_INSIDE(Netns::Options{});
        QVERIFY2(MakeIPv6SocketsV6OnlyByDefault(), "net.ipv6.bindv6only is not writable in the namespace");
    }
    if (!MachineHasIPv6())
        QSKIP("this machine has no IPv6 loopback, so no dual-stack socket");
    int error = 0;
    const std::unique_ptr<UdpSocket> socket = UdpSocket::Open(0, error);
    QVERIFY2(socket, std::strerror(error));
    QVERIFY(socket->DualStack());
    QVERIFY(socket->LocalPort() != 0);
    ExchangeWith(*socket, qPrintable(peerHost), qPrintable(senderText));
}

void TestUdpSocket::open_dualStackBindFails_fallsBackToIPv4()
{
    if (!MachineHasIPv6())
        QSKIP("this machine has no IPv6, so the dual-stack socket cannot be made to fail by a bind");
    // An IPv6-only socket on [::]:P makes a dual-stack bind of P fail with
    // EADDRINUSE, while 0.0.0.0:P stays free for the IPv4 socket.
    const DualStackBlocker blocker;
    QVERIFY(blocker.Port() != 0);
    const std::uint16_t port = blocker.Port();

    int error = 0;
    const std::unique_ptr<UdpSocket> socket = UdpSocket::Open(port, error);
    QVERIFY2(socket, std::strerror(error));
    QVERIFY(!socket->DualStack());
    QCOMPARE(socket->LocalPort(), port);
    ExchangeWith(*socket, "127.0.0.1", "127.0.0.1");

    // An IPv6 destination is refused by the IPv4 socket itself; nothing is sent.
    const std::vector<std::uint8_t> payload{1};
    const std::optional<SendFailure> failure = socket->SendTo(Address("::1", port), payload);
    QVERIFY(failure);
    QCOMPARE(failure->kind, SendError::AddressUnavailable);
}

void TestUdpSocket::open_portTaken_failsWithErrno()
{
    int error = 0;
    const std::unique_ptr<UdpSocket> first = UdpSocket::Open(0, error);
    QVERIFY2(first, std::strerror(error));
    const std::unique_ptr<UdpSocket> second = UdpSocket::Open(first->LocalPort(), error);
    QVERIFY(!second);
    QCOMPARE(error, EADDRINUSE);
}

void TestUdpSocket::sendTo_failsWithKind_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("payloadBytes");
    QTest::addColumn<SendError>("kind");
    QTest::addColumn<int>("systemError");
    // Inside a namespace whose only route is its loopback: nothing leaves it.
    QTest::newRow("IPv4 without a route") << QStringLiteral("192.0.2.1") << 123 << 48 << SendError::NoRoute
                                          << ENETUNREACH;
    QTest::newRow("IPv6 without a route") << QStringLiteral("2001:db8::1") << 123 << 48 << SendError::NoRoute
                                          << ENETUNREACH;
    QTest::newRow("larger than a datagram") << QStringLiteral("127.0.0.1") << 123 << 70000
                                            << SendError::TooLarge << EMSGSIZE;
    QTest::newRow("port zero") << QStringLiteral("127.0.0.1") << 0 << 48 << SendError::AddressUnavailable
                               << EINVAL;
    // Port 9 is refused by the namespace's own firewall, on loopback.
    QTest::newRow("IPv4 refused by a firewall") << QStringLiteral("127.0.0.1") << 9 << 48 << SendError::Refused
                                                << EPERM;
    QTest::newRow("IPv6 refused by a firewall") << QStringLiteral("::1") << 9 << 48 << SendError::Refused << EPERM;
}

void TestUdpSocket::sendTo_failsWithKind()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, payloadBytes);
    QFETCH(SendError, kind);
    QFETCH(int, systemError);
    if (port == 9) {
        if (const QString whyNot = RefuseUdpToPort9(); !whyNot.isEmpty()) {
            if (qEnvironmentVariableIntValue("SNTP_REQUIRE_NAMESPACES") != 0)
                QFAIL(qPrintable(whyNot));
            QSKIP(qPrintable(whyNot));
        }
    }
    int error = 0;
    const std::unique_ptr<UdpSocket> socket = UdpSocket::Open(0, error);
    QVERIFY2(socket, std::strerror(error));
    if (!socket->DualStack() && !Address(qPrintable(host), 0).IsIPv4())
        QSKIP("no IPv6 here");
    const std::vector<std::uint8_t> payload(std::size_t(payloadBytes), 0x23);
    const std::optional<SendFailure> failure =
        socket->SendTo(Address(qPrintable(host), std::uint16_t(port)), payload);
    QVERIFY(failure);
    QCOMPARE(failure->kind, kind);
    QCOMPARE(failure->systemError, systemError);
}


void TestUdpSocket::isUnspecified_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("unspecified");
    QTest::newRow("0.0.0.0") << QStringLiteral("0.0.0.0") << true;
    QTest::newRow("::") << QStringLiteral("::") << true;
    QTest::newRow("::ffff:0.0.0.0") << QStringLiteral("::ffff:0.0.0.0") << true;
    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << false;
    QTest::newRow("::1") << QStringLiteral("::1") << false;
    QTest::newRow("::ffff:127.0.0.1") << QStringLiteral("::ffff:127.0.0.1") << false;
    QTest::newRow("0.0.0.1") << QStringLiteral("0.0.0.1") << false;
}

void TestUdpSocket::isUnspecified()
{
    QFETCH(QString, text);
    QFETCH(bool, unspecified);
    QCOMPARE(Address(qPrintable(text), 123).IsUnspecified(), unspecified);
}

QTEST_GUILESS_MAIN(TestUdpSocket)
#include "tst_udpsocket.moc"
