#include "exchangetestsupport.h"

#include <exchange/addresschoice.h>

#include <QtTest>

// Which of a name's addresses a socket can send to.
class TestAddressChoice : public QObject {
    Q_OBJECT

private slots:
    void usableAddresses_data();
    void usableAddresses();
};

namespace {
std::vector<SocketAddress> Addresses(const QStringList &texts)
{
    std::vector<SocketAddress> addresses;
    for (const QString &text : texts)
        addresses.push_back(Address(qPrintable(text), 0));
    return addresses;
}

QString Outcome(const std::variant<std::vector<SocketAddress>, Failure> &chosen)
{
    if (const auto *failure = std::get_if<Failure>(&chosen))
        return QStringLiteral("failure %1").arg(int(failure->kind));
    QStringList hosts;
    for (const SocketAddress &address : std::get<std::vector<SocketAddress>>(chosen))
        hosts << QString::fromStdString(address.HostText());
    return hosts.join(u' ');
}
} // namespace

void TestAddressChoice::usableAddresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("dualStack");
    QTest::addColumn<int>("family");
    QTest::addColumn<QString>("outcome");
    const int any = int(AddressFamily::Any);
    const QString unspecified = QStringLiteral("failure %1").arg(int(FailureKind::UnspecifiedAddress));
    const QString noUsable = QStringLiteral("failure %1").arg(int(FailureKind::NoUsableAddress));
    QTest::newRow("all, in order, on a dual-stack socket") << QStringList{"::1", "127.0.0.1"} << true << any
                                                           << "::1 127.0.0.1";
    QTest::newRow("IPv4 only on an IPv4 socket") << QStringList{"::1", "127.0.0.1"} << false << any << "127.0.0.1";
    QTest::newRow("only IPv6 on an IPv4 socket") << QStringList{"::1"} << false << any << noUsable;
    QTest::newRow("only IPv6 on a dual-stack socket") << QStringList{"::1"} << true << any << "::1";
    QTest::newRow("unspecified addresses are skipped") << QStringList{"0.0.0.0", "127.0.0.2"} << true << any
                                                       << "127.0.0.2";
    QTest::newRow("only unspecified addresses") << QStringList{"0.0.0.0", "::"} << true << any << unspecified;
    QTest::newRow("no addresses") << QStringList{} << true << any << noUsable;
    QTest::newRow("IPv4 asked for") << QStringList{"::1", "127.0.0.1", "127.0.0.2"} << true << int(AddressFamily::IPv4)
                                    << "127.0.0.1 127.0.0.2";
    QTest::newRow("IPv6 asked for") << QStringList{"::1", "127.0.0.1"} << true << int(AddressFamily::IPv6) << "::1";
    QTest::newRow("IPv6 asked for, none there") << QStringList{"127.0.0.1"} << true << int(AddressFamily::IPv6)
                                                << noUsable;
    QTest::newRow("IPv6 asked for on an IPv4 socket") << QStringList{"::1"} << false << int(AddressFamily::IPv6)
                                                      << noUsable;
}

void TestAddressChoice::usableAddresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, dualStack);
    QFETCH(int, family);
    QFETCH(QString, outcome);
    QCOMPARE(Outcome(UsableAddresses(Addresses(addresses), dualStack, AddressFamily(family))), outcome);
}

QTEST_APPLESS_MAIN(TestAddressChoice)
#include "tst_addresschoice.moc"
