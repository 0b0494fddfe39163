#include <transport/hostlookup.h>

#include <support/netns.h>

#include <QTemporaryFile>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

// Choosing an address, the system resolver's answers as kinds, and lookups
// that come back on the caller's thread, only for the latest Start.
class tst_HostLookup : public QObject {
    Q_OBJECT

private slots:
    void chooseAddress_data();
    void chooseAddress();
    void resolveWithSystem_answersAsKinds_data();
    void resolveWithSystem_answersAsKinds();
    void start_onlyTheLatestLookupAnswers();
    void cancelledOrDestroyed_abandonsItsLookup_data();
    void cancelledOrDestroyed_abandonsItsLookup();
};

namespace {
std::vector<SocketAddress> Addresses(const QStringList &texts)
{
    std::vector<SocketAddress> addresses;
    for (const QString &text : texts)
        addresses.push_back(*SocketAddress::FromText(text.toStdString(), 0));
    return addresses;
}

QString Outcome(const std::variant<SocketAddress, Failure> &chosen)
{
    if (const auto *failure = std::get_if<Failure>(&chosen))
        return QStringLiteral("failure %1").arg(int(failure->kind));
    return QString::fromStdString(std::get<SocketAddress>(chosen).HostText());
}

// Replaces a file for the rest of this (namespaced) process.
bool BindOver(const char *path, const QByteArray &content, QTemporaryFile &file)
{
    if (!file.open() || file.write(content) != content.size() || !file.flush())
        return false;
    return mount(qPrintable(file.fileName()), path, nullptr, MS_BIND, nullptr) == 0;
}
} // namespace

void tst_HostLookup::chooseAddress_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("dualStack");
    QTest::addColumn<QString>("outcome");
    const QString unspecified = QStringLiteral("failure %1").arg(int(FailureKind::UnspecifiedAddress));
    const QString noUsable = QStringLiteral("failure %1").arg(int(FailureKind::NoUsableAddress));
    QTest::newRow("first address on a dual-stack socket") << QStringList{"::1", "127.0.0.1"} << true << "::1";
    QTest::newRow("IPv4 address on an IPv4 socket") << QStringList{"::1", "127.0.0.1"} << false << "127.0.0.1";
    QTest::newRow("only IPv6 on an IPv4 socket") << QStringList{"::1"} << false << noUsable;
    QTest::newRow("only IPv6 on a dual-stack socket") << QStringList{"::1"} << true << "::1";
    QTest::newRow("unspecified addresses are skipped") << QStringList{"0.0.0.0", "127.0.0.2"} << true << "127.0.0.2";
    QTest::newRow("only unspecified addresses") << QStringList{"0.0.0.0", "::"} << true << unspecified;
    QTest::newRow("no addresses") << QStringList{} << true << noUsable;
}

void tst_HostLookup::chooseAddress()
{
    QFETCH(QStringList, addresses);
    QFETCH(bool, dualStack);
    QFETCH(QString, outcome);
    QCOMPARE(Outcome(ChooseAddress(Addresses(addresses), dualStack)), outcome);
}

void tst_HostLookup::resolveWithSystem_answersAsKinds_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("a name in the hosts file") << "fixed.example" << "127.0.0.9";
    QTest::newRow("a name the resolver must answer, which refuses")
        << "elsewhere.example" << QStringLiteral("failure %1").arg(int(FailureKind::ResolverUnreachable));
}

void tst_HostLookup::resolveWithSystem_answersAsKinds()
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
    if (const auto *failure = std::get_if<Failure>(&result)) {
        QCOMPARE(QStringLiteral("failure %1").arg(int(failure->kind)), outcome);
        return;
    }
    const auto &addresses = std::get<std::vector<SocketAddress>>(result);
    QVERIFY(!addresses.empty());
    QCOMPARE(QString::fromStdString(addresses.front().HostText()), outcome);
}

void tst_HostLookup::start_onlyTheLatestLookupAnswers()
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

void tst_HostLookup::cancelledOrDestroyed_abandonsItsLookup_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("cancelled") << false;
    QTest::newRow("destroyed") << true;
}

void tst_HostLookup::cancelledOrDestroyed_abandonsItsLookup()
{
    QFETCH(bool, destroyed);
    bool answered = false;
    auto lookup = std::make_unique<HostLookup>();
    lookup->SetResolver([](const std::string &) -> LookupResult { return Failure{FailureKind::NameNotFound, {}}; });
    lookup->Start("gone", [&](const LookupResult &) { answered = true; });
    if (destroyed)
        lookup.reset();
    else
        lookup->Cancel();
    QTest::qWait(100);
    QVERIFY(!answered);
}

QTEST_GUILESS_MAIN(tst_HostLookup)
#include "tst_hostlookup.moc"
