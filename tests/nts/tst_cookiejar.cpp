#include <nts/cookiejar.h>

#include <QtTest>

using namespace Nts;

// The cookie jar: one cookie a request, oldest first, at most CookiesKept a
// server, placeholders that top it up, and servers told apart as typed.
class TestCookieJar : public QObject {
    Q_OBJECT

private slots:
    void serverIdOf_data();
    void serverIdOf();
    void take_eachCookieOnceOldestFirst();
    void store_replacesKeysAndCookies();
    void add_keepsTheNewestCookiesKept();
    void add_afterForget_isDropped();
    void placeholdersWanted_data();
    void placeholdersWanted();
    void forget_leavesOtherServers();
};

namespace {
Bytes Cookie(std::uint8_t n)
{
    return Bytes(8, n);
}

std::vector<Bytes> Cookies(std::uint8_t first, std::size_t count)
{
    std::vector<Bytes> cookies;
    for (std::size_t i = 0; i < count; ++i)
        cookies.push_back(Cookie(std::uint8_t(first + i)));
    return cookies;
}

SessionKeys Keys(std::uint8_t fill)
{
    return {SessionKey(Bytes(KeySize, fill)), SessionKey(Bytes(KeySize, std::uint8_t(fill + 1)))};
}

const ServerId Server = ServerId::Of("time.example", 4460);
} // namespace

void TestCookieJar::serverIdOf_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("sameAs");
    QTest::addColumn<bool>("same");
    QTest::newRow("case is folded") << "Time.EXAMPLE" << 4460 << "time.example" << true;
    QTest::newRow("trailing dot dropped") << "time.example." << 4460 << "time.example" << true;
    QTest::newRow("IPv6 brackets dropped") << "[::1]" << 4460 << "::1" << true;
    QTest::newRow("another port is another server") << "time.example" << 4461 << "time.example" << false;
    QTest::newRow("another name is another server") << "time2.example" << 4460 << "time.example" << false;
}

void TestCookieJar::serverIdOf()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, sameAs);
    QFETCH(bool, same);
    QCOMPARE(ServerId::Of(host.toStdString(), std::uint16_t(port)) == ServerId::Of(sameAs.toStdString(), 4460), same);
}

void TestCookieJar::take_eachCookieOnceOldestFirst()
{
    CookieJar jar;
    QVERIFY(!jar.Take(Server));
    jar.Store(Server, Keys(1), Cookies(10, 3));
    for (std::uint8_t n = 10; n < 13; ++n) {
        const std::optional<Ticket> ticket = jar.Take(Server);
        QVERIFY(ticket);
        QCOMPARE(ticket->cookie, Cookie(n));
        QCOMPARE(ticket->keys->clientToServer.Material()[0], std::uint8_t(1));
    }
    QVERIFY(!jar.Take(Server));
}

void TestCookieJar::store_replacesKeysAndCookies()
{
    CookieJar jar;
    jar.Store(Server, Keys(1), Cookies(10, 3));
    const std::optional<Ticket> before = jar.Take(Server);
    jar.Store(Server, Keys(5), Cookies(20, 1));
    QCOMPARE(jar.CookieCount(Server), std::size_t(1));
    const std::optional<Ticket> after = jar.Take(Server);
    QCOMPARE(after->cookie, Cookie(20));
    QCOMPARE(after->keys->serverToClient.Material()[0], std::uint8_t(6));
    // A request already under way keeps the keys its cookie belongs to.
    QCOMPARE(before->keys->serverToClient.Material()[0], std::uint8_t(2));
}

void TestCookieJar::add_keepsTheNewestCookiesKept()
{
    CookieJar jar;
    jar.Store(Server, Keys(1), Cookies(10, 6));
    jar.Add(Server, Cookies(30, 5));
    QCOMPARE(jar.CookieCount(Server), CookieJar::CookiesKept);
    // The three oldest gave way.
    QCOMPARE(jar.Take(Server)->cookie, Cookie(13));
}

void TestCookieJar::add_afterForget_isDropped()
{
    CookieJar jar;
    jar.Store(Server, Keys(1), Cookies(10, 1));
    jar.Forget(Server);
    jar.Add(Server, Cookies(30, 2));
    QCOMPARE(jar.CookieCount(Server), std::size_t(0));
    QVERIFY(!jar.Take(Server));
}

void TestCookieJar::placeholdersWanted_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("placeholders");
    QTest::newRow("the last cookie taken: ask for seven more") << 1 << 7;
    QTest::newRow("half the jar left") << 5 << 3;
    QTest::newRow("seven left after the take: none") << 8 << 0;
    QTest::newRow("a full jar") << 9 << 0;
}

void TestCookieJar::placeholdersWanted()
{
    QFETCH(int, stored);
    QFETCH(int, placeholders);
    CookieJar jar;
    jar.Store(Server, Keys(1), Cookies(1, std::size_t(std::min<int>(stored, CookieJar::CookiesKept))));
    if (stored > int(CookieJar::CookiesKept))
        jar.Add(Server, Cookies(100, std::size_t(stored) - CookieJar::CookiesKept));
    QVERIFY(jar.Take(Server));
    QCOMPARE(int(jar.PlaceholdersWanted(Server)), placeholders);
}

void TestCookieJar::forget_leavesOtherServers()
{
    CookieJar jar;
    const ServerId other = ServerId::Of("time.example", 14460);
    jar.Store(Server, Keys(1), Cookies(10, 2));
    jar.Store(other, Keys(3), Cookies(20, 2));
    jar.Forget(Server);
    QVERIFY(!jar.Take(Server));
    QCOMPARE(jar.Take(other)->cookie, Cookie(20));
}

QTEST_GUILESS_MAIN(TestCookieJar)
#include "tst_cookiejar.moc"
