#include <transport/hostlookup.h>

#include <support/netns.h>

#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

// The system resolver's answers as kinds, and lookups that come back on the
// caller's thread, only for the latest Start.
class TestHostLookup : public QObject {
    Q_OBJECT

private slots:
    void resolveWithSystem_answersAsKinds_data();
    void resolveWithSystem_answersAsKinds();
    void start_onlyTheLatestLookupAnswers();
    void cancelledOrDestroyed_abandonsItsLookup_data();
    void cancelledOrDestroyed_abandonsItsLookup();
};

namespace {
// Replaces a file for the rest of this (namespaced) process.
bool BindOver(const char *path, const QByteArray &content, QTemporaryFile &file)
{
    if (!file.open() || file.write(content) != content.size() || !file.flush())
        return false;
    return mount(qPrintable(file.fileName()), path, nullptr, MS_BIND, nullptr) == 0;
}
} // namespace

void TestHostLookup::resolveWithSystem_answersAsKinds_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("a name in the hosts file") << "fixed.example" << "127.0.0.9";
    QTest::newRow("a name the resolver must answer, which refuses")
        << "elsewhere.example" << QStringLiteral("failure %1").arg(int(LookupError::ResolverUnavailable));
}

void TestHostLookup::resolveWithSystem_answersAsKinds()
{
    // This namespace's hosts file and resolver are the test's own; nothing leaves the machine.
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QFETCH(QString, host);
    QFETCH(QString, outcome);
    QTemporaryFile hosts, resolvConf;
    QVERIFY2(BindOver("/etc/hosts", "127.0.0.9 fixed.example\n", hosts), std::strerror(errno));
    QVERIFY2(BindOver("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n", resolvConf),
             std::strerror(errno));
    const LookupResult result = ResolveWithSystem(host.toStdString());
    if (const auto *failure = std::get_if<LookupFailure>(&result)) {
        QCOMPARE(QStringLiteral("failure %1").arg(int(failure->kind)), outcome);
        return;
    }
    const auto &addresses = std::get<std::vector<SocketAddress>>(result);
    QVERIFY(!addresses.empty());
    QCOMPARE(QString::fromStdString(addresses.front().HostText()), outcome);
}

void TestHostLookup::start_onlyTheLatestLookupAnswers()
{
    HostLookup lookup;
    lookup.SetResolver([](const std::string &host) -> LookupResult {
        return std::vector<SocketAddress>{*SocketAddress::FromText(host == "first" ? "127.0.0.1" : "127.0.0.2", 0)};
    });
    QStringList answered;
    const auto record = [&](const LookupResult &result) {
        answered << QString::fromStdString(std::get<std::vector<SocketAddress>>(result).front().HostText());
    };
    lookup.Start("first", record);
    lookup.Start("second", record);
    QTRY_COMPARE(answered, QStringList{"127.0.0.2"});
    QTest::qWait(50);
    QCOMPARE(answered, QStringList{"127.0.0.2"});
}

void TestHostLookup::cancelledOrDestroyed_abandonsItsLookup_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("cancelled") << false;
    QTest::newRow("destroyed") << true;
}

void TestHostLookup::cancelledOrDestroyed_abandonsItsLookup()
{
    QFETCH(bool, destroyed);
    bool answered = false;
    auto lookup = std::make_unique<HostLookup>();
    lookup->SetResolver([](const std::string &) -> LookupResult { return LookupFailure{LookupError::NotFound, {}}; });
    lookup->Start("gone", [&](const LookupResult &) { answered = true; });
    if (destroyed)
        lookup.reset();
    else
        lookup->Cancel();
    QTest::qWait(100);
    QVERIFY(!answered);
}

QTEST_GUILESS_MAIN(TestHostLookup)
#include "tst_hostlookup.moc"
