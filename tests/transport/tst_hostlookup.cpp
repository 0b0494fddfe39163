#include <transport/hostlookup.h>

#include <support/netns.h>
#include <support/systemfiles.h>
#include <support/waits.h>

#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
// A resolver on 127.0.0.53:53 that answers every query with `rcode` and no
// records, from a thread of its own while the lookup blocks.
class FakeResolver {
public:
    explicit FakeResolver(int rcode)
    {
        descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        inet_pton(AF_INET, "127.0.0.53", &address.sin_addr);
        listening = descriptor >= 0 && bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (listening)
            thread = std::thread([this, rcode] { Serve(rcode); });
    }
    ~FakeResolver()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (descriptor >= 0)
            close(descriptor);
    }
    bool Listening() const { return listening; }

private:
    void Serve(int rcode)
    {
        while (!stop) {
            pollfd readable{descriptor, POLLIN, 0};
            if (poll(&readable, 1, 50) != 1)
                continue;
            unsigned char query[512];
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t got = recvfrom(descriptor, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (got < 12)
                continue;
            // The query back, as a response with the given code and nothing in it.
            query[2] = 0x80 | (query[2] & 0x79); // QR, the opcode and RD kept
            query[3] = 0x80 | std::uint8_t(rcode); // RA
            sendto(descriptor, query, std::size_t(got), 0, reinterpret_cast<sockaddr *>(&from), length);
        }
    }

    int descriptor = -1;
    bool listening = false;
    std::atomic<bool> stop = false;
    std::thread thread;
};

} // namespace

void TestHostLookup::resolveWithSystem_answersAsKinds_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("rcode"); // what the resolver answers; -1: it is not there
    QTest::newRow("a name in the hosts file") << "fixed.example" << "127.0.0.9" << -1;
    QTest::newRow("a resolver that is not there")
        << "elsewhere.example" << QStringLiteral("failure %1").arg(int(LookupError::ResolverUnavailable)) << -1;
    QTest::newRow("a resolver that answers SERVFAIL")
        << "elsewhere.example" << QStringLiteral("failure %1").arg(int(LookupError::ServerFailure)) << 2;
    QTest::newRow("a resolver that answers NXDOMAIN")
        << "elsewhere.example" << QStringLiteral("failure %1").arg(int(LookupError::NotFound)) << 3;
}

void TestHostLookup::resolveWithSystem_answersAsKinds()
{
    // This namespace's hosts file and resolver are the test's own; nothing leaves the machine.
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QFETCH(QString, host);
    QFETCH(QString, outcome);
    QFETCH(int, rcode);
    const std::unique_ptr<FakeResolver> resolver = rcode >= 0 ? std::make_unique<FakeResolver>(rcode) : nullptr;
    if (resolver)
        QVERIFY2(resolver->Listening(), std::strerror(errno));
    QTemporaryFile hosts, resolvConf;
    QVERIFY2(SystemFiles::BindOver("/etc/hosts", "127.0.0.9 fixed.example\n", hosts), std::strerror(errno));
    QVERIFY2(SystemFiles::BindOver("/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:1 attempts:1\n", resolvConf),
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
    QTRY_COMPARE_WITH_TIMEOUT(answered, QStringList{"127.0.0.2"}, GenerousWaitMs);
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
