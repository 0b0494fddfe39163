#include <check/checkrunner.h>

#include <support/fakeclock.h>
#include <support/replybuilder.h>
#include <support/waits.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {
// An endpoint that sends nowhere: it keeps what it is asked to send, fails a
// send when told to, and delivers what the test gives it, all as events from
// the event loop, as the real one does.
class FakeEndpoint : public DatagramEndpoint {
public:
    struct Sent {
        SocketAddress to;
        QByteArray payload;
    };
    std::vector<Sent> sent;
    std::optional<SendFailure> nextFailure;
    bool dualStack = true;
    bool open = false;

    void Open(std::uint16_t) override
    {
        open = true;
        Later([this] { emit Ready(); });
    }
    void Close() override
    {
        open = false;
        Later([this] { emit Closed(); });
    }
    std::optional<SendFailure> SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload) override
    {
        if (nextFailure)
            return std::exchange(nextFailure, std::nullopt);
        sent.push_back({to, QByteArray(reinterpret_cast<const char *>(payload.data()), qsizetype(payload.size()))});
        Later([this] { emit DatagramEndpoint::Sent(0); });
        return std::nullopt;
    }
    void SetClock(ClockSource replacement) override { clock = std::move(replacement); }
    void Expect(std::optional<SocketAddress> peer) override { expected = std::move(peer); }
    std::optional<SocketAddress> expected;
    bool IsOpen() const override { return open; }
    bool DualStack() const override { return dualStack; }

    // A datagram from `from`, stamped now.
    void Deliver(const SocketAddress &from, const QByteArray &payload)
    {
        ReceivedDatagram datagram{from, std::vector<std::uint8_t>(payload.begin(), payload.end()), clock()};
        Later([this, datagram] { emit Received(datagram); });
    }

private:
    void Later(std::function<void()> event) { QMetaObject::invokeMethod(this, event, Qt::QueuedConnection); }
    ClockSource clock = ReadClocks;
};

SocketAddress Address(const char *host, std::uint16_t port)
{
    return *SocketAddress::FromText(host, port);
}

// What the runner reported, in order: log lines, and "[replied]", "[failed:TEXT]", "[timed out]".
struct Record {
    QStringList events;
    explicit Record(CheckRunner &runner)
    {
        QObject::connect(&runner, &CheckRunner::Logged, [this](const std::string &line) { events << QString::fromStdString(line); });
        QObject::connect(&runner, &CheckRunner::Replied, [this] { events << QStringLiteral("[replied]"); });
        QObject::connect(&runner, &CheckRunner::PressFailed, [this](const PressFailure &failure) {
            events << QStringLiteral("[failed:%1]").arg(QString::fromStdString(failure.message));
        });
        QObject::connect(&runner, &CheckRunner::TimedOut, [this] { events << QStringLiteral("[timed out]"); });
        QObject::connect(&runner, &CheckRunner::PressEnded, [this] { events << QStringLiteral("[ended]"); });
    }
};
// A runner on the fake clock with an endpoint of the test's own, started.
struct Started {
    FakeEndpoint endpoint;
    FakeClock clock;
    CheckRunner runner;
    Record record;

    explicit Started(CheckOptions options = {})
        : runner(endpoint, std::move(options))
        , record(runner)
    {
        runner.SetClock(clock.Source());
        runner.Start();
    }
    bool Ready()
    {
        return QTest::qWaitFor([&] { return runner.ButtonEnabled(); }, GenerousWaitMs);
    }
    // A press for 127.0.0.1, waiting until its Sent has come.
    bool Sent()
    {
        if (!Ready())
            return false;
        runner.Press(QStringLiteral("127.0.0.1"), QStringLiteral("123"), false);
        return QTest::qWaitFor([&] { return record.events.contains("Udp1_Sent"); }, GenerousWaitMs);
    }
};
} // namespace

// The runner between a session and its endpoint, lookups and timer: event
// sequences with an endpoint and a resolver of the test's own.
class TestCheckRunner : public QObject {
    Q_OBJECT

private slots:
    void press_goesWhereTheNameLeads_data();
    void press_goesWhereTheNameLeads();
    void press_failuresOfLookupAndSend_data();
    void press_failuresOfLookupAndSend();
    void reply_overtakingItsSent_isStillTheReply();
    void timeout_waitsUntilItIsDue();
    void timeout_saidOnceWhenDue();
    void shutdown_cancelsTheLookupUnderWay();
    void drops_heldBackLineComesOnItsOwn();
    void internationalName_lookedUpInAsciiShownAsTyped();
    void reuseLookups_aNameIsResolvedOnce_data();
    void reuseLookups_aNameIsResolvedOnce();
};

void TestCheckRunner::press_goesWhereTheNameLeads_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("addresses"); // what the resolver answers for the name
    QTest::addColumn<bool>("dualStack");
    QTest::addColumn<QString>("destination");

    QTest::newRow("literal IPv4 goes at once") << "127.0.0.1" << QStringList{} << true << "127.0.0.1";
    QTest::newRow("literal IPv6") << "::1" << QStringList{} << true << "::1";
    QTest::newRow("name: its first address") << "both.example" << QStringList{"::1", "127.0.0.2"} << true << "::1";
    QTest::newRow("name on an IPv4-only socket: its IPv4 address") << "both.example"
                                                                  << QStringList{"::1", "127.0.0.2"} << false
                                                                  << "127.0.0.2";
}

void TestCheckRunner::press_goesWhereTheNameLeads()
{
    QFETCH(QString, host);
    QFETCH(QStringList, addresses);
    QFETCH(bool, dualStack);
    QFETCH(QString, destination);
    FakeEndpoint endpoint;
    endpoint.dualStack = dualStack;
    CheckRunner runner(endpoint);
    std::vector<SocketAddress> answer;
    for (const QString &address : addresses)
        answer.push_back(Address(qPrintable(address), 0));
    bool looked = false;
    runner.Lookup().SetResolver([answer, &looked](const std::string &) -> LookupResult {
        looked = true;
        return answer;
    });
    Record record(runner);
    runner.Start();
    QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);

    runner.Press(host, QStringLiteral("123"), false);
    QVERIFY(!runner.ButtonEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(endpoint.sent.size(), std::size_t(1), GenerousWaitMs);
    QVERIFY(endpoint.sent[0].to == Address(qPrintable(destination), 123));
    QVERIFY(endpoint.expected == Address(qPrintable(destination), 123)); // its reply is awaited
    QCOMPARE(endpoint.sent[0].payload.size(), 48);
    QCOMPARE(looked, !addresses.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);
    QCOMPARE(record.events, (QStringList{"Udp1.Open...", "Udp1_Ready", "Udp1.Send...", "Udp1_Sent"}));
}

void TestCheckRunner::press_failuresOfLookupAndSend_data()
{
    QTest::addColumn<int>("lookupError"); // -1: the name resolves to 127.0.0.1
    QTest::addColumn<int>("sendError");   // -1: the send goes out
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("failure");

    const QString notFound = "ホスト「ntp.example」が見つかりません(";
    QTest::newRow("name not found") << int(LookupError::NotFound) << -1 << true
                                    << notFound + "その名前は登録されていません。名前を確認してください)";
    QTest::newRow("resolver unavailable") << int(LookupError::ResolverUnavailable) << -1 << true
        << notFound + "DNSサーバーから応答がありません。ネットワーク接続を確認してください)";
    QTest::newRow("no address of a family in use") << int(LookupError::NoAddressOfFamily) << -1 << true
        << notFound + "このソケットで送信できる種類のアドレスがありません)";
    QTest::newRow("no thread for the lookup") << int(LookupError::CannotStart) << -1 << true
        << notFound + "名前を解決できませんでした) [detail]";
    QTest::newRow("no route") << -1 << int(SendError::NoRoute) << true
        << "ntp.example への送信に失敗しました(宛先への経路がありません。ネットワーク接続を確認してください)";
    QTest::newRow("refused by a firewall") << -1 << int(SendError::Refused) << true
        << "ntp.example への送信に失敗しました(送信が拒否されました。ファイアウォールの設定を確認してください)";
    QTest::newRow("address unavailable") << -1 << int(SendError::AddressUnavailable) << true
        << "ntp.example への送信に失敗しました(このアドレスにはここから送信できません)";
    QTest::newRow("other send error: the system's text") << -1 << int(SendError::Other) << true
        << "ntp.example への送信に失敗しました(送信できませんでした) [" + QString::fromLocal8Bit(std::strerror(EIO)) + "]";
    QTest::newRow("endpoint not open") << -1 << -1 << false << "UDPソケットが開いていません";
}

void TestCheckRunner::press_failuresOfLookupAndSend()
{
    QFETCH(int, lookupError);
    QFETCH(int, sendError);
    QFETCH(bool, open);
    QFETCH(QString, failure);
    FakeEndpoint endpoint;
    CheckRunner runner(endpoint);
    runner.Lookup().SetResolver([lookupError](const std::string &) -> LookupResult {
        if (lookupError >= 0)
            return LookupFailure{LookupError(lookupError), "detail"};
        return std::vector<SocketAddress>{Address("127.0.0.1", 0)};
    });
    if (sendError >= 0)
        endpoint.nextFailure = SendFailure{SendError(sendError), EIO};
    Record record(runner);
    runner.Start();
    QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);
    endpoint.open = open;

    runner.Press(QStringLiteral("ntp.example"), QStringLiteral("123"), false);
    QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);
    QCOMPARE(record.events.mid(2),
             (QStringList{"Udp1.Send...", "Command1Err:" + failure, "[failed:" + failure + "]", "[ended]"}));
    QVERIFY(endpoint.sent.empty());
    QVERIFY(!runner.CurrentSession().LatestRequest()); // nothing went out, so nothing can answer
    QVERIFY(!runner.WakeInMs());
}

void TestCheckRunner::reply_overtakingItsSent_isStillTheReply()
{
    Started started;
    auto &[endpoint, clock, runner, record] = started;
    QVERIFY(started.Ready());
    runner.Press(QStringLiteral("127.0.0.1"), QStringLiteral("123"), false);
    QCOMPARE(endpoint.sent.size(), std::size_t(1)); // a literal goes within the press
    // The reply is queued before the Sent that the send queued... as a reader thread may post it.
    const auto now = ReplyBuilder::ServerTime::UnixNs(clock.RealtimeNs());
    const QByteArray reply = ReplyBuilder::MakeReply(endpoint.sent[0].payload, now, now,
                                                     QByteArray::fromHex("24020AEC000000000000000A0A000001"));
    QSignalSpy replied(&runner, &CheckRunner::Replied);
    endpoint.Deliver(Address("127.0.0.1", 123), reply);
    QVERIFY(replied.wait(5000));
    QTRY_VERIFY_WITH_TIMEOUT(record.events.contains("Udp1_Sent"), GenerousWaitMs);
    QVERIFY(runner.ButtonEnabled());
    QVERIFY(!runner.WakeInMs()); // answered: no timeout is due
    QVERIFY(!endpoint.expected);
}


void TestCheckRunner::timeout_waitsUntilItIsDue()
{
    Started w(CheckOptions{{60}});
    QVERIFY(w.Sent());
    // Due 60 s after the send by the clock the runner reads: the timer waits that long (a
    // reversed sign would wake it at once, again and again, spinning the thread), and no longer.
    QVERIFY(w.runner.WakeInMs());
    QVERIFY2(*w.runner.WakeInMs() > 30000, qPrintable(QString::number(*w.runner.WakeInMs())));
    QVERIFY2(*w.runner.WakeInMs() <= 60000, qPrintable(QString::number(*w.runner.WakeInMs())));
}

void TestCheckRunner::timeout_saidOnceWhenDue()
{
    Started w(CheckOptions{{1}});
    QVERIFY(w.Sent());
    CheckRunner &runner = w.runner;
    Record &record = w.record;
    FakeClock &clock = w.clock;

    QSignalSpy timedOut(&runner, &CheckRunner::TimedOut);
    clock.AdvanceMs(1000);
    QVERIFY(timedOut.wait(10000));
    QTest::qWait(50);
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(record.events.mid(4),
             (QStringList{"★1秒以内にサーバーからの応答がありませんでした。", "[timed out]", "[ended]"}));
    QVERIFY(!runner.WakeInMs());
    QVERIFY(runner.ButtonEnabled());
}

void TestCheckRunner::shutdown_cancelsTheLookupUnderWay()
{
    FakeEndpoint endpoint;
    CheckRunner runner(endpoint);
    auto release = std::make_shared<std::atomic<bool>>(false);
    runner.Lookup().SetResolver([release](const std::string &) -> LookupResult {
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::vector<SocketAddress>{Address("127.0.0.1", 0)};
    });
    Record record(runner);
    runner.Start();
    QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);
    runner.Press(QStringLiteral("slow.example"), QStringLiteral("123"), false);
    runner.Shutdown();
    release->store(true);
    QTest::qWait(100);
    QVERIFY(endpoint.sent.empty());
    QCOMPARE(record.events.last(), QStringLiteral("Udp1.Send..."));
}

void TestCheckRunner::drops_heldBackLineComesOnItsOwn()
{
    Started started;
    auto &[endpoint, clock, runner, record] = started;
    QVERIFY(started.Ready());
    emit endpoint.Dropped(5);
    emit endpoint.Dropped(3); // within the second: held back
    const QString first = "★受信が追いつかず、5個のデータグラムを破棄しました。";
    QCOMPARE(record.events.mid(2), QStringList{first});
    QVERIFY(runner.WakeInMs());

    // Nothing more arrives; the held count still comes once the second is up.
    clock.AdvanceMs(1000);
    QTRY_COMPARE_WITH_TIMEOUT(record.events.mid(2),
                              (QStringList{first, "★受信が追いつかず、3個のデータグラムを破棄しました。"}), 10000);
    QVERIFY(!runner.WakeInMs());
}

void TestCheckRunner::internationalName_lookedUpInAsciiShownAsTyped()
{
    FakeEndpoint endpoint;
    CheckRunner runner(endpoint);
    auto asked = std::make_shared<std::string>();
    runner.Lookup().SetResolver([asked](const std::string &host) -> LookupResult {
        *asked = host;
        return LookupFailure{LookupError::NotFound, {}};
    });
    QSignalSpy failed(&runner, &CheckRunner::PressFailed);
    runner.Start();
    QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);
    runner.Press(QStringLiteral("\u3000日本.jp "), QStringLiteral("１２３"), false);
    QVERIFY(failed.wait(5000));
    QCOMPARE(QString::fromStdString(*asked), QStringLiteral("xn--wgv71a.jp"));
    QCOMPARE(QString::fromStdString(failed[0][0].value<PressFailure>().message),
             QStringLiteral("ホスト「日本.jp」が見つかりません(その名前は登録されていません。名前を確認してください)"));
}

void TestCheckRunner::reuseLookups_aNameIsResolvedOnce_data()
{
    QTest::addColumn<bool>("reuse");
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<int>("lookups");
    QTest::newRow("each press looks the name up") << false << false << 3;
    QTest::newRow("reused: looked up once") << true << false << 1;
    QTest::newRow("remembered beforehand: never looked up") << true << true << 0;
}

void TestCheckRunner::reuseLookups_aNameIsResolvedOnce()
{
    QFETCH(bool, reuse);
    QFETCH(bool, remembered);
    QFETCH(int, lookups);
    FakeEndpoint endpoint;
    CheckOptions options;
    options.reuseLookups = reuse;
    CheckRunner runner(endpoint, options);
    auto looked = std::make_shared<std::atomic<int>>(0);
    runner.Lookup().SetResolver([looked](const std::string &) -> LookupResult {
        ++*looked;
        return std::vector<SocketAddress>{Address("127.0.0.2", 0)};
    });
    if (remembered)
        runner.Remember("ntp.example", {Address("127.0.0.3", 0)});
    runner.Start();
    QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);
    for (int press = 1; press <= 3; ++press) {
        runner.Press(QStringLiteral("ntp.example"), QStringLiteral("123"), false);
        QTRY_COMPARE_WITH_TIMEOUT(endpoint.sent.size(), std::size_t(press), GenerousWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(runner.ButtonEnabled(), GenerousWaitMs);
    }
    QCOMPARE(looked->load(), lookups);
    QVERIFY(endpoint.sent.back().to == Address(remembered ? "127.0.0.3" : "127.0.0.2", 123));
}

QTEST_GUILESS_MAIN(TestCheckRunner)
#include "tst_checkrunner.moc"
