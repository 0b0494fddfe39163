#include "exchangetestsupport.h"

#include <exchange/repetition.h>

#include <QtTest>

// What repetition owes a server: its Kiss-o'-Death obeyed, public servers polled politely.
class TestRepetition : public QObject {
    Q_OBJECT

private slots:
    void demandOf_data();
    void demandOf();
    void lines();
    void slowedInterval_data();
    void slowedInterval();
    void isLocalAddress_data();
    void isLocalAddress();
};

void TestRepetition::demandOf_data()
{
    QTest::addColumn<QString>("kissCode"); // empty: not a Kiss-o'-Death
    QTest::addColumn<int>("demand");
    QTest::newRow("an ordinary reply") << "" << int(ServerDemand::None);
    QTest::newRow("DENY") << "DENY" << int(ServerDemand::Stop);
    QTest::newRow("RSTR") << "RSTR" << int(ServerDemand::Stop);
    QTest::newRow("RATE") << "RATE" << int(ServerDemand::SlowDown);
    QTest::newRow("INIT asks nothing of the poller") << "INIT" << int(ServerDemand::None);
    QTest::newRow("a code in lower case is another code") << "rate" << int(ServerDemand::None);
}

void TestRepetition::demandOf()
{
    QFETCH(QString, kissCode);
    QFETCH(int, demand);
    Reply reply;
    if (!kissCode.isEmpty())
        reply.kissCode = kissCode.toStdString();
    QCOMPARE(int(DemandOf(reply)), demand);
}

void TestRepetition::lines()
{
    QCOMPARE(QString::fromStdString(StopLine("DENY")),
             QStringLiteral("★サーバーから送信停止を求められたため、以後の要求を中止します。(KoDコード = DENY)"));
    QCOMPARE(QString::fromStdString(SlowDownLine(30)),
             QStringLiteral("★サーバーから送信間隔を広げるよう求められたため、間隔を30秒にします。"));
    QCOMPARE(QString::fromStdString(SlowDownLine(0.5)),
             QStringLiteral("★サーバーから送信間隔を広げるよう求められたため、間隔を0.5秒にします。"));
}

void TestRepetition::slowedInterval_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("slowed");
    QTest::newRow("an interval of nothing becomes a second") << 0.0 << 1.0;
    QTest::newRow("doubled below a second is still a second") << 0.25 << 1.0;
    QTest::newRow("half a second doubles to exactly the floor") << 0.5 << 1.0;
    QTest::newRow("the window's shortest doubles") << 1.0 << 2.0;
    QTest::newRow("a public server's interval doubles") << 15.0 << 30.0;
}

void TestRepetition::slowedInterval()
{
    QFETCH(double, seconds);
    QFETCH(double, slowed);
    QCOMPARE(SlowedIntervalSeconds(seconds), slowed);
}

void TestRepetition::isLocalAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("local");
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << true;
    QTest::newRow("the top of 127/8") << "127.255.255.254" << true;
    QTest::newRow("10/8") << "10.1.2.3" << true;
    QTest::newRow("just below 172.16/12") << "172.15.255.255" << false;
    QTest::newRow("172.16/12, lowest") << "172.16.0.1" << true;
    QTest::newRow("172.16/12, highest") << "172.31.255.255" << true;
    QTest::newRow("just above 172.16/12") << "172.32.0.1" << false;
    QTest::newRow("192.168/16") << "192.168.1.1" << true;
    QTest::newRow("192.169 is public") << "192.169.0.1" << false;
    QTest::newRow("a public server") << "133.243.238.243" << false;
    QTest::newRow("documentation range is not private") << "192.0.2.1" << false;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    QTest::newRow("fc00::/7, fc") << "fc00::1" << true;
    QTest::newRow("fc00::/7, fd") << "fd12:3456::1" << true;
    QTest::newRow("fe00:: is not unique local") << "fe00::1" << false;
    QTest::newRow("a public IPv6 server") << "2001:db8::123" << false;
    QTest::newRow("IPv4-mapped private address") << "::ffff:192.168.0.1" << true;
}

void TestRepetition::isLocalAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, local);
    QCOMPARE(IsLocalAddress(Address(qPrintable(address), 123)), local);
}

QTEST_APPLESS_MAIN(TestRepetition)
#include "tst_repetition.moc"
