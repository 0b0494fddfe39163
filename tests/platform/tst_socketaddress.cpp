#include <platform/socketaddress.h>

#include <QTest>

#include <netinet/in.h>

namespace {
SocketAddress Address(const QString &host, std::uint16_t port)
{
    const std::optional<SocketAddress> address = SocketAddress::FromText(host.toStdString(), port);
    if (!address)
        qFatal("not a numeric address: %s", qPrintable(host));
    return *address;
}
} // namespace

// Socket addresses as values: one form per address, compared whole.
class TestSocketAddress : public QObject {
    Q_OBJECT

private slots:
    void hostText_data();
    void hostText();
    void fromText_rejectsNames();
    void equality_data();
    void equality();
};

void TestSocketAddress::hostText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<bool>("isIPv4");
    QTest::addColumn<QString>("withPort");
    QTest::newRow("IPv4") << QStringLiteral("192.0.2.1") << QStringLiteral("192.0.2.1") << true << "192.0.2.1:4123";
    QTest::newRow("IPv4, the shortest octets") << QStringLiteral("0.0.0.0") << QStringLiteral("0.0.0.0") << true
                                               << "0.0.0.0:4123";
    QTest::newRow("IPv4, the longest octets") << QStringLiteral("255.255.255.255")
                                              << QStringLiteral("255.255.255.255") << true << "255.255.255.255:4123";
    QTest::newRow("IPv4, a short form") << QStringLiteral("127.1") << QStringLiteral("127.0.0.1") << true
                                        << "127.0.0.1:4123";
    QTest::newRow("IPv4, a leading zero is octal") << QStringLiteral("010.0.0.1") << QStringLiteral("8.0.0.1")
                                                   << true << "8.0.0.1:4123";
    QTest::newRow("IPv4-mapped") << QStringLiteral("::ffff:192.0.2.1") << QStringLiteral("192.0.2.1") << true
                                 << "192.0.2.1:4123";
    QTest::newRow("mapped loopback") << QStringLiteral("::ffff:127.0.0.1") << QStringLiteral("127.0.0.1") << true
                                     << "127.0.0.1:4123";
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << QStringLiteral("::1") << false << "[::1]:4123";
    QTest::newRow("IPv6, shortest form") << QStringLiteral("2001:0db8:0:0::0:1") << QStringLiteral("2001:db8::1")
                                         << false << "[2001:db8::1]:4123";
    QTest::newRow("IPv4-compatible is not mapped") << QStringLiteral("::192.0.2.1")
                                                   << QStringLiteral("::192.0.2.1") << false << "[::192.0.2.1]:4123";
    QTest::newRow("scoped by name") << QStringLiteral("fe80::1%lo") << QStringLiteral("fe80::1%lo") << false
                                    << "[fe80::1%lo]:4123";
    QTest::newRow("scoped by index") << QStringLiteral("fe80::1%1") << QStringLiteral("fe80::1%lo") << false
                                     << "[fe80::1%lo]:4123";
}

void TestSocketAddress::hostText()
{
    QFETCH(QString, text);
    QFETCH(QString, hostText);
    QFETCH(bool, isIPv4);
    QFETCH(QString, withPort);
    const SocketAddress address = Address(text, 4123);
    QCOMPARE(QString::fromStdString(address.HostText()), hostText);
    QCOMPARE(QString::fromStdString(address.Text()), withPort);
    QCOMPARE(address.Port(), std::uint16_t(4123));
    QCOMPARE(address.IsIPv4(), isIPv4);
    QCOMPARE(address.WithPort(123).Port(), std::uint16_t(123));
    QCOMPARE(QString::fromStdString(address.WithPort(123).HostText()), hostText);

    // For a dual-stack socket IPv4 goes mapped, IPv6 as it is; read back, the same address.
    const SocketAddress::Raw raw = address.ForSocket(true);
    QCOMPARE(raw.storage.ss_family, sa_family_t(AF_INET6));
    QVERIFY(SocketAddress::FromSockaddr(raw.Address(), raw.length) == address);
    QCOMPARE(address.ForSocket(false).storage.ss_family, sa_family_t(isIPv4 ? AF_INET : AF_INET6));
}

void TestSocketAddress::fromText_rejectsNames()
{
    QVERIFY(!SocketAddress::FromText("localhost", 123));
    QVERIFY(!SocketAddress::FromText("", 123));
    QVERIFY(!SocketAddress::FromText("192.0.2.1:123", 123));
    QVERIFY(!SocketAddress::FromText("192.0.2.256", 123));
}

void TestSocketAddress::equality_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<int>("portA");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("portB");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same IPv4 and port") << "127.0.0.1" << 123 << "127.0.0.1" << 123 << true;
    QTest::newRow("IPv4 and its mapped form") << "127.0.0.1" << 123 << "::ffff:127.0.0.1" << 123 << true;
    QTest::newRow("other port") << "127.0.0.1" << 123 << "127.0.0.1" << 124 << false;
    QTest::newRow("other IPv4 host") << "127.0.0.1" << 123 << "127.0.0.2" << 123 << false;
    QTest::newRow("IPv4 against IPv6") << "127.0.0.1" << 123 << "::1" << 123 << false;
    QTest::newRow("IPv6 written two ways") << "2001:db8::1" << 123 << "2001:0db8:0:0::0:1" << 123 << true;
    QTest::newRow("IPv6 in another scope") << "fe80::1%1" << 123 << "fe80::1" << 123 << false;
}

void TestSocketAddress::equality()
{
    QFETCH(QString, a);
    QFETCH(int, portA);
    QFETCH(QString, b);
    QFETCH(int, portB);
    QFETCH(bool, equal);
    QCOMPARE(Address(a, std::uint16_t(portA)) == Address(b, std::uint16_t(portB)), equal);
    QCOMPARE(Address(b, std::uint16_t(portB)) == Address(a, std::uint16_t(portA)), equal);
}

QTEST_APPLESS_MAIN(TestSocketAddress)
#include "tst_socketaddress.moc"
