#include <transport/peerfilter.h>

#include <support/waits.h>

#include <QTest>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The kernel's filter for a flooded socket: with nothing of the rest kept,
// only the awaited peer's datagrams come through, told by source address and
// port, never by where they were sent to.
class TestPeerFilter : public QObject {
    Q_OBJECT

private slots:
    void keepNone_onlyTheAwaitedPeerComes_data();
    void keepNone_onlyTheAwaitedPeerComes();
};

namespace {
// A UDP socket bound to `address` and `port` (0 for any); -1 when it cannot be had.
int BoundSocket(const char *address, quint16 port)
{
    const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    inet_pton(AF_INET, address, &at.sin_addr);
    if (descriptor >= 0 && bind(descriptor, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

quint16 PortOf(int descriptor)
{
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(descriptor, reinterpret_cast<sockaddr *>(&at), &length);
    return ntohs(at.sin_port);
}

bool SendTo(int from, int to, const char *text)
{
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(to, reinterpret_cast<sockaddr *>(&at), &length);
    return sendto(from, text, std::strlen(text), 0, reinterpret_cast<const sockaddr *>(&at), sizeof at)
        == ssize_t(std::strlen(text));
}

struct Sockets {
    int receiver = -1;
    int awaited = -1;
    int other = -1;
    ~Sockets()
    {
        for (const int descriptor : {receiver, awaited, other}) {
            if (descriptor >= 0)
                close(descriptor);
        }
    }
};
} // namespace

void TestPeerFilter::keepNone_onlyTheAwaitedPeerComes_data()
{
    // The receiver is at 127.0.0.1, the awaited peer at 127.0.0.2: a datagram's
    // source and destination differ, as they do between machines.
    QTest::addColumn<QString>("otherAddress");
    QTest::addColumn<bool>("otherOnThePeersPort");
    QTest::addColumn<bool>("otherIsThePeer"); // the first datagram comes from the peer itself
    QTest::newRow("the awaited peer") << "127.0.0.2" << false << true;
    QTest::newRow("another address, the peer's port") << "127.0.0.3" << true << false;
    QTest::newRow("the peer's address, another port") << "127.0.0.2" << false << false;
    QTest::newRow("the receiver's own address") << "127.0.0.1" << false << false;
}

void TestPeerFilter::keepNone_onlyTheAwaitedPeerComes()
{
    QFETCH(QString, otherAddress);
    QFETCH(bool, otherOnThePeersPort);
    QFETCH(bool, otherIsThePeer);
    Sockets sockets;
    sockets.receiver = BoundSocket("127.0.0.1", 0);
    sockets.awaited = BoundSocket("127.0.0.2", 0);
    QVERIFY2(sockets.receiver >= 0 && sockets.awaited >= 0, std::strerror(errno));
    const quint16 peerPort = PortOf(sockets.awaited);
    sockets.other = otherIsThePeer
        ? -1
        : BoundSocket(otherAddress.toLatin1().constData(), otherOnThePeersPort ? peerPort : 0);
    QVERIFY2(otherIsThePeer || sockets.other >= 0, std::strerror(errno));
    QVERIFY2(PeerFilter::Attach(sockets.receiver, SocketAddress::FromText("127.0.0.2", peerPort), 0.0),
             std::strerror(errno));

    // The other datagram goes first; the first to arrive tells whether it was kept.
    QVERIFY(SendTo(otherIsThePeer ? sockets.awaited : sockets.other, sockets.receiver, "first"));
    QVERIFY(SendTo(sockets.awaited, sockets.receiver, "awaited"));
    pollfd readable{sockets.receiver, POLLIN, 0};
    QVERIFY2(poll(&readable, 1, GenerousWaitMs) == 1, "a datagram from the awaited peer");
    char received[16] = {};
    QVERIFY(recv(sockets.receiver, received, sizeof received - 1, 0) > 0);
    QCOMPARE(QString::fromLatin1(received), otherIsThePeer ? QStringLiteral("first") : QStringLiteral("awaited"));
}

QTEST_GUILESS_MAIN(TestPeerFilter)
#include "tst_peerfilter.moc"
