/*
 * Drives the real window with button presses and key strokes and compares the resulting log lines
 * as whole strings. Most tests go through a fixture that joins a window to a loopback SNTP server
 * and a fake clock, whose time moves by a set amount as the server answers, so delays and offsets
 * come out exact. Others build their own window to run on real time, to replace name lookup with a
 * held or table-driven resolver, or to work inside a network namespace with its own resolver,
 * hosts file or routes. A test waits for the button to be enabled, notes the log length, presses,
 * and then checks only the lines added since.
 */
#include "entrycheck.h"

#include <support/fakeclock.h>
#include <support/fakesntpserver.h>
#include <support/replybuilder.h>
#include <support/netns.h>
#include <support/systemfiles.h>
#include <support/waits.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QUdpSocket>
#include <QtEndian>

#include <QNetworkDatagram>
#include <QTemporaryFile>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>


using namespace EntryCheck;

namespace {
// A stratum 2 reply to `request` whose receive and transmit times are both
// `serverNs` (Unix nanoseconds), with the given first 16 bytes.
QByteArray ReplyAt(const QByteArray &request, std::int64_t serverNs,
                   const QByteArray &header = QByteArray::fromHex("24020AEC000000000000000A0A000001"))
{
    // One time serves as both receive and transmit time, so the server seems to spend nothing on
    // the request and the whole round trip counts as network delay.
    const auto at = ReplyBuilder::ServerTime::UnixNs(serverNs);
    return ReplyBuilder::MakeReply(request, at, at, header);
}

// A resolver for tests: answers from a table, or holds a lookup until released.
struct TableResolver {
    // Keys are matched exactly. The addresses the tests store carry port 0; the request still goes
    // to the port typed in the window.
    std::map<std::string, LookupResult> answers;
    // The returned function holds its own copy of the table, so it stays valid after this object
    // is gone, and answers added later do not reach it. Fill the table first, then call this. A
    // name not in the table gives NotFound.
    HostLookup::Resolver Resolver() const
    {
        return [answers = answers](const std::string &host) -> LookupResult {
            const auto found = answers.find(host);
            return found != answers.end() ? found->second : LookupResult{LookupFailure{LookupError::NotFound, {}}};
        };
    }
};
} // namespace

// Pressing the button against a small SNTP server on loopback, end to end
// through the real window and endpoint, with the clocks injected so that
// every line can be compared whole.
class TestCheck : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls each private slot as a test. A slot ending in _data is instead called to
    // supply the rows for the slot with the same name before the suffix, so the two names must
    // change together.
    void press_logsTheWholeEntry_data();
    void press_logsTheWholeEntry();
    void secondPress_lateFirstReplyIsIgnored();
    void duplicateReply_isAnalysedAndWarned();
    void echoFromAnotherSender_isIgnored();
    void unusableServer_warnsBeforeTheFigures();
    void noReply_saysSoOnceAfterTheTimeout();
    void userInput_givesOneClearLineOrASend_data();
    void userInput_givesOneClearLineOrASend();
    void nameWithOnlyAnIPv6Address_isReached();
    void lookupInProgress_windowStaysAliveAndButtonWaits();
    void resolverThatNeverAnswers_windowKeepsTurning();
    void sendRefusedBySocket_oneLine_data();
    void sendRefusedBySocket_oneLine();
    void enterInHostField_pressesTheButton();
    void focusedButton_keepsTheKeyboardAcrossAPress();
    void silentServer_buttonBackAtSent();
    void slowLookup_focusTheUserMovedStaysThere();
    void nameWithSeveralAddresses_eachTriedUntilOneAnswers_data();
    void nameWithSeveralAddresses_eachTriedUntilOneAnswers();

private:
    // The order of the members matters: they are destroyed in reverse, so the window goes first,
    // while the server and the clock it was given still exist. The server's answer function
    // captures this, so a fixture has to stay where it was built.
    struct Fixture {
        FakeClock clock;
        FakeSntpServer server;
        sntpfrm window;
        // The server's clock runs this far ahead of the client's; the reply arrives after `roundTripMs`.
        std::int64_t serverAheadNs = 0;
        // In whole milliseconds; the server is taken to sit exactly halfway, so an odd value such
        // as 125 gives 62.5 ms each way.
        std::int64_t roundTripMs = 125;

        explicit Fixture(double replyTimeoutSeconds = DefaultReplyTimeoutSeconds)
            : window(nullptr, LogList::DefaultCapacity, replyTimeoutSeconds)
        {
            // From here on the entry's times come from the fake clock. A test that needs a timeout
            // to expire by itself has to put the real clocks back, as
            // noReply_saysSoOnceAfterTheTimeout does.
            window.Runner.SetClock(clock.Source());
            window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
            window.Text1->setText(QString::number(server.Port()));
            // The server takes the request halfway through the round trip and answers at once.
            server.Answer = [this](const QByteArray &request) {
                // Half the round trip in nanoseconds is roundTripMs times 500,000: 125 ms gives
                // 62,500,000 ns. This has to be computed before the clock is advanced, or the
                // server's time would include the full round trip and show a false offset of 125
                // ms.
                const std::int64_t serverNs = clock.RealtimeNs() + roundTripMs * 500'000 + serverAheadNs;
                clock.AdvanceMs(roundTripMs);
                return ReplyAt(request, serverNs);
            };
        }
        // False after 30 seconds. Called before the first press, because clicking a disabled
        // button does nothing and the test would then wait for an entry that cannot come.
        bool Ready() { return QTest::qWaitFor([&] { return window.Command1->isEnabled(); }, 30000); }
        // Presses the button and waits for the closing empty line of a new entry.
        bool PressAndWaitForEntry()
        {
            // An earlier entry also ends in an empty line, so an empty last line alone proves
            // nothing. Requiring more than three lines beyond this count makes sure that the empty
            // line belongs to the new entry.
            const int before = window.List1->Count();
            window.Command1->click();
            return QTest::qWaitFor([&] {
                return window.List1->Count() > before + 3 && Log(window).last().isEmpty()
                    && window.Command1->isEnabled();
            }, 30000);
        }
        // Takes a line count noted before the action, which is also the index of the first line
        // added after it.
        QStringList LogSince(int line) const { return Log(window).mid(line); }
    };
};

void TestCheck::press_logsTheWholeEntry_data()
{
    // A value streamed into a row must have exactly its column's type, hence the qint64(...) casts
    // in the rows; a plain 0 would be an int and not fit.
    QTest::addColumn<bool>("version3");
    QTest::addColumn<qint64>("serverAheadMs");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("version 4, same clocks")
        << false << qint64(0) << "\tローカル時刻はサーバー時刻と一致しています";
    QTest::newRow("version 3 checked, server an hour ahead")
        << true << qint64(3'600'000) << "\tローカル時刻はサーバー時刻から3600.0秒遅れています";
    // The sign picks the wording: a server that is behind means the local clock is ahead, and the
    // figure is given without its sign. In the row above, the server is ahead and the local clock
    // is reported as slow.
    QTest::newRow("server 2.25 s behind") << false << qint64(-2250) << "\tローカル時刻はサーバー時刻から2.25秒進んでいます";
}

void TestCheck::press_logsTheWholeEntry()
{
    QFETCH(bool, version3);
    QFETCH(qint64, serverAheadMs);
    QFETCH(QString, verdict);
    Fixture f;
    f.serverAheadNs = serverAheadMs * 1'000'000;
    QVERIFY(f.Ready());
    f.window.Check1->setChecked(version3);
    const int before = f.window.List1->Count();
    // Read before the press, since the server's answer advances the clock. The request is expected
    // to carry the tick of the moment it was made.
    const std::uint32_t token = f.clock.Tick();
    QVERIFY(f.PressAndWaitForEntry());

    QCOMPARE(f.server.requests.size(), 1);
    const QByteArray request = f.server.requests.first();
    QCOMPARE(request.size(), 48);
    // The first byte packs leap indicator, version and mode. Mode 3 is a client, so version 3
    // gives 00 011 011 = 0x1B and version 4 gives 00 100 011 = 0x23.
    QCOMPARE(quint8(request[0]), version3 ? 0x1B : 0x23);
    // Bytes 40 to 47 are the transmit timestamp, which a server echoes in its reply. Its first
    // four bytes hold the tick count in network byte order, and this is what ties a reply to its
    // request.
    QCOMPARE(qFromBigEndian<quint32>(request.constData() + 40), token);

    // 2026-12-20 07:00:00 UTC is 16:00:00 in the UTC+9 frame; the reply arrives 125 ms later.
    const QString arrival = serverAheadMs == 0 ? "2026/12/20 16:00:00"
        : serverAheadMs > 0                    ? "2026/12/20 17:00:00"
                                               : "2026/12/20 15:59:58";
    // Figures are rounded for display: 125 ms shows as 0.13 and half of it, 62.5 ms, as 0.06. With
    // the server 2.25 s behind, the estimated arrival is 16:00:00.125 less 2.25 s = 15:59:57.875,
    // shown as 15:59:58. The nine field lines after the dump follow from the default header in
    // ReplyAt, so the version line reads 4 even when the request was version 3.
    const QStringList expected = QStringList{
        "Udp1.Send...",
        "Udp1_Sent",
        QStringLiteral("Udp1_Received:From 127.0.0.1:%1").arg(f.server.Port()),
        "■ メッセージを受信しました",
        "\t往復の所用時間:0.13",
        "\tメッセージの遅延時間(片道):0.06",
        "\tクライアントへの到着予想時刻:" + arrival,
        "\tクライアントの受信時刻:2026/12/20 16:00:00",
        verdict,
        "受信データ...",
    } + DumpOf(f.server.replies.first()) + QStringList{
        "\t閏秒指示 = 0 (警告なし)",
        "\tバージョン番号 = 4",
        "\tMode = 4 (サーバー)",
        "\t階層 = 2 (2次参照)",
        "\t参照先識別子(IPアドレス) = 10.0.0.1",
        "\tポーリング間隔 = 10 (1024秒)",
        "\t精度 = -20 (0.00000095秒)",
        "\tルート遅延 = 0.0秒",
        "\tルート分散 = 0.0001526秒",
        "",
    };
    QCOMPARE(f.LogSince(before), expected);
}

void TestCheck::secondPress_lateFirstReplyIsIgnored()
{
    Fixture f;
    QVERIFY(f.Ready());
    QVERIFY(f.PressAndWaitForEntry());
    f.clock.AdvanceMs(1000); // the next press carries another token
    QVERIFY(f.PressAndWaitForEntry());
    // Checks the premise of the test: if both requests were equal, the first reply would match the
    // second request as well.
    QVERIFY(f.server.requests.first() != f.server.requests.last());

    const int before = f.window.List1->Count();
    // Replays the reply to the first press, which comes from the right address and port but echoes
    // the older token. It must give the receive line and the refusal, with no analysis.
    f.server.SendToClient(f.server.replies.first());
    QTRY_COMPARE_WITH_TIMEOUT(f.window.List1->Count(), before + 2, GenerousWaitMs);
    QCOMPARE(f.LogSince(before), (QStringList{
        QStringLiteral("Udp1_Received:From 127.0.0.1:%1").arg(f.server.Port()),
        "★受信データは送信データへの応答ではありませんので無視します。"}));
}

void TestCheck::duplicateReply_isAnalysedAndWarned()
{
    Fixture f;
    QVERIFY(f.Ready());
    QVERIFY(f.PressAndWaitForEntry());
    const QStringList first = Log(f.window);
    // Everything after the last Udp1_Sent, from the receive line to the closing empty line. A
    // duplicate arrives without a new press, so its entry has no send lines.
    const QStringList firstEntry = first.mid(first.lastIndexOf(QStringLiteral("Udp1_Sent")) + 1);

    f.server.SendToClient(f.server.replies.first());
    // The extra line is the warning.
    QTRY_COMPARE_WITH_TIMEOUT(f.window.List1->Count(), first.size() + firstEntry.size() + 1, GenerousWaitMs);
    // The same entry again, with the warning before its figures.
    QStringList again = firstEntry;
    // Index 0 is the receive line and index 1 the heading, so the warning lands just before the
    // round-trip figure. The other lines can be identical because the fake clock has not moved
    // since the first reply.
    again.insert(2, "★この要求への応答は既に受信しています。偽の応答の可能性があります。");
    QCOMPARE(f.LogSince(int(first.size())), again);
}

void TestCheck::echoFromAnotherSender_isIgnored()
{
    Fixture f;
    f.server.Answer = [](const QByteArray &) { return QByteArray(); }; // the real server stays silent
    QVERIFY(f.Ready());
    f.window.Command1->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 1, GenerousWaitMs);

    // A stranger who saw the request answers it perfectly, from another port.
    QUdpSocket stranger;
    // Port 0 lets the system choose a free port, which differs from the server's since that one is
    // in use on the same address.
    QVERIFY(stranger.bind(QHostAddress::LocalHost, 0));
    const int before = f.window.List1->Count();
    // The echoed token is right and the datagram goes to the very port the window sent from, so
    // the sender's port is the only ground left for refusing it.
    stranger.writeDatagram(ReplyAt(f.server.requests.first(), f.clock.RealtimeNs()), QHostAddress::LocalHost,
                           f.window.Udp1.LocalPort());
    QTRY_COMPARE_WITH_TIMEOUT(f.window.List1->Count(), before + 2, GenerousWaitMs);
    QCOMPARE(f.LogSince(before), (QStringList{
        QStringLiteral("Udp1_Received:From 127.0.0.1:%1").arg(stranger.localPort()),
        "★受信データは送信データへの応答ではありませんので無視します。"}));
}

void TestCheck::unusableServer_warnsBeforeTheFigures()
{
    // What ntpd answers in its first minutes: leap 3, stratum 0, INIT.
    Fixture f;
    f.server.Answer = [&f](const QByteArray &request) {
        // Unlike the fixture's answer, the clock is advanced first and then read, so the server's
        // time equals the client's arrival time. This test does not compare the exact figures.
        f.clock.AdvanceMs(2);
        return ReplyAt(request, f.clock.RealtimeNs(), QByteArray::fromHex("E4000AEC00000000000000004" "94E4954"));
    };
    QVERIFY(f.Ready());
    const int before = f.window.List1->Count();
    QVERIFY(f.PressAndWaitForEntry());
    const QStringList entry = f.LogSince(before);
    // The first two lines, Udp1.Send... and Udp1_Sent, are skipped. The warning must come before
    // the round-trip line at index 6, so that a reader meets it ahead of the numbers.
    QCOMPARE(entry.mid(2, 4), (QStringList{
        "Udp1_Received:From 127.0.0.1:" + QString::number(f.server.Port()),
        "■ メッセージを受信しました",
        "\tKoDコード = INIT (関連付けはまだ一度も同期していません)",
        "★サーバーがKiss-o'-Death (INIT) で応答したため、この結果は使えません。"}));
    QVERIFY(entry.value(6).startsWith(u"\t往復の所用時間:"));
    QCOMPARE(entry.mid(entry.size() - 2), (QStringList{"\tルート分散 = 0.0秒", ""}));
    // The reply is still shown in full, but it must leave no sample behind.
    QVERIFY(f.window.Runner.CurrentSession().Samples().Empty()); // no verdict to chart
}

void TestCheck::noReply_saysSoOnceAfterTheTimeout()
{
    // A timeout of one second keeps the test short, and it also appears in the expected line as
    // 1秒.
    Fixture f(1);
    f.window.Runner.SetClock(ReadClocks); // the timeout runs on real time
    f.server.Answer = [](const QByteArray &) { return QByteArray(); };
    QVERIFY(f.Ready());
    const int before = f.window.List1->Count();
    f.window.Command1->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.window.List1->Count(), before + 3, 10000);
    QCOMPARE(f.LogSince(before), (QStringList{"Udp1.Send...", "Udp1_Sent",
                                              "★1秒以内にサーバーからの応答がありませんでした。"}));
    QVERIFY(f.window.Command1->isEnabled());
    // An empty WakeAt means the session has no timeout pending, so the line cannot be logged a
    // second time.
    QVERIFY(!f.window.Runner.CurrentSession().WakeAt()); // nothing more is due
}

void TestCheck::userInput_givesOneClearLineOrASend_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("outcome"); // "Udp1_Sent", or the whole error line

    // The port %1 is replaced by the test server's port when the row runs, because that port is
    // not known while the rows are built.
    QTest::newRow("name that does not exist") << "no-such-host.example" << "%1"
        << "Command1Err:ホスト「no-such-host.example」が見つかりません(その名前は登録されていません。名前を確認してください)";
    QTest::newRow("resolver that does not answer") << "silent.example" << "%1"
        << "Command1Err:ホスト「silent.example」が見つかりません(DNSサーバーから応答がありません。ネットワーク接続を確認してください)";
    QTest::newRow("name of the loopback") << "loopback.example" << "%1" << "Udp1_Sent";
    // Numeric hosts are absent from the resolver's table and still get sent to, so their outcome
    // does not depend on it.
    QTest::newRow("blanks around the host") << " 127.0.0.1 " << "%1" << "Udp1_Sent";
    QTest::newRow("port with a leading blank") << "127.0.0.1" << " %1" << "Udp1_Sent";
    QTest::newRow("unspecified IPv4 address") << "0.0.0.0" << "%1"
        << "Command1Err:「0.0.0.0」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("unspecified IPv6 address") << "::" << "%1"
        << "Command1Err:「::」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("name of the unspecified address") << "zero.example" << "%1"
        << "Command1Err:「zero.example」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("empty host") << "" << "%1" << "Command1Err:サーバーのホスト名が空です";
    // The explicit length of 14 (9 + 1 + 4 characters) is needed; without it the string would end
    // at the NUL and the row would test plain 127.0.0.1. The error line shows the NUL as a dot.
    QTest::newRow("NUL in the host") << QString::fromUtf8("127.0.0.1\0evil", 14) << "%1"
        << "Command1Err:ホスト名「127.0.0.1.evil」に制御文字が含まれています";
    QTest::newRow("port abc") << "127.0.0.1" << "abc" << "Command1Err:ポート番号「abc」は1から65535までの数字ではありません";
    // One above the largest port, 65535; in 16 bits it would wrap to 0.
    QTest::newRow("port 65536") << "127.0.0.1" << "65536" << "Command1Err:ポート番号「65536」は1から65535までの数字ではありません";
}

void TestCheck::userInput_givesOneClearLineOrASend()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, outcome);
    Fixture f;
    TableResolver names;
    names.answers["loopback.example"] = std::vector<SocketAddress>{*SocketAddress::FromText("127.0.0.1", 0)};
    names.answers["zero.example"] = std::vector<SocketAddress>{*SocketAddress::FromText("0.0.0.0", 0)};
    names.answers["silent.example"] = LookupFailure{LookupError::ResolverUnavailable, {}};
    f.window.Runner.Lookup().SetResolver(names.Resolver());
    QVERIFY(f.Ready());
    // Uses replace and not arg, since rows such as abc contain no %1 and arg would print a warning
    // for them.
    f.window.Combo1->setEditText(host);
    // A row's port is typed as given, %1 standing for the test server's.
    f.window.Text1->setText(QString(port).replace(QStringLiteral("%1"), QString::number(f.server.Port())));
    const int before = f.window.List1->Count();

    f.window.Command1->click();
    // A press that leads to a send must leave the button disabled when click returns. Bad input
    // may be refused within the click itself, so the button may already be enabled again for those
    // rows.
    QVERIFY(!f.window.Command1->isEnabled() || outcome != u"Udp1_Sent");
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.window.List1->Count() >= before + 2, GenerousWaitMs);
    // Only the first two new lines are compared, because after a send the reply's lines may
    // already have followed.
    QCOMPARE(f.LogSince(before).mid(0, 2), (QStringList{"Udp1.Send...", outcome}));
    if (outcome == u"Udp1_Sent") {
        QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 1, GenerousWaitMs);
    } else {
        // Gives a late second report time to show up before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(f.window.List1->Count(), before + 2); // one failure, one line
        QVERIFY(f.server.requests.isEmpty());
        QVERIFY(!f.window.Runner.CurrentSession().LatestRequest()); // nothing outstanding, so nothing can match
    }
}

void TestCheck::nameWithOnlyAnIPv6Address_isReached()
{
    // Binding is the only way to tell whether ::1 exists here; without it the server could not
    // listen and the test would fail for a reason unrelated to the window.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHostIPv6, 0))
        QSKIP("this machine has no IPv6 loopback");
    FakeSntpServer server(0, QHostAddress::LocalHostIPv6);
    sntpfrm window;
    TableResolver names;
    names.answers["six.example"] = std::vector<SocketAddress>{*SocketAddress::FromText("::1", 0)};
    window.Runner.Lookup().SetResolver(names.Resolver());
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    window.Combo1->setEditText(QStringLiteral("six.example"));
    window.Text1->setText(QString::number(server.Port()));
    window.Command1->click();
    QTRY_VERIFY_WITH_TIMEOUT(!Log(window).isEmpty() && Log(window).last().isEmpty(), GenerousWaitMs);
    // An IPv6 address is put in brackets, so that its colons stay apart from the one before the
    // port.
    QVERIFY(Log(window).contains(QStringLiteral("Udp1_Received:From [::1]:%1").arg(server.Port())));
    QVERIFY(Log(window).contains(QStringLiteral("■ メッセージを受信しました")));
}

void TestCheck::lookupInProgress_windowStaysAliveAndButtonWaits()
{
    // A resolver that holds its answer until the test lets it go.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    // Shared with the resolver, because an abandoned lookup may still be using the gate after the
    // test function has returned.
    auto gate = std::make_shared<Gate>();
    FakeSntpServer server;
    auto window = std::make_unique<sntpfrm>();
    window->Runner.Lookup().SetResolver([gate](const std::string &) -> LookupResult {
        std::unique_lock lock(gate->mutex);
        // The predicate makes the wait proof against spurious wakeups, and lets a lookup that
        // starts with the gate already open pass straight through.
        gate->opened.wait(lock, [&] { return gate->open; });
        return std::vector<SocketAddress>{*SocketAddress::FromText("127.0.0.1", 0)};
    });
    QTRY_VERIFY_WITH_TIMEOUT(window->Command1->isEnabled(), GenerousWaitMs);
    window->Combo1->setEditText(QStringLiteral("slow.example"));
    window->Text1->setText(QString::number(server.Port()));
    const int before = window->List1->Count();
    window->Command1->click();

    // The event loop keeps turning while the lookup waits: a timer fires, the
    // press is in the log, and further presses do not queue.
    bool timerFired = false;
    QTimer::singleShot(50, [&] { timerFired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timerFired, GenerousWaitMs);
    QCOMPARE(Log(*window).mid(before), QStringList{"Udp1.Send..."});
    QVERIFY(!window->Command1->isEnabled());
    // Qt ignores click on a disabled button; the unchanged log and the single request counted
    // below show that nothing was queued.
    window->Command1->click();
    QCOMPARE(Log(*window).mid(before), QStringList{"Udp1.Send..."});

    {
        // The lock is released before notify_all, so the woken lookup can take the mutex at once.
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    QTRY_VERIFY_WITH_TIMEOUT(!Log(*window).isEmpty() && Log(*window).last().isEmpty(), GenerousWaitMs);
    QCOMPARE(server.requests.size(), 1);

    // Closing the window while a lookup waits: the window goes at once, the
    // lookup is abandoned, and its answer later sends and logs nothing.
    gate->open = false;
    window->Command1->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->Command1->isEnabled(), GenerousWaitMs);
    window->close();
    // The window is closed but not yet destroyed, so its log can still be read and would show any
    // line added by the late answer.
    const QStringList atClose = Log(*window);
    {
        const std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    QTest::qWait(100);
    QCOMPARE(Log(*window), atClose);
    QCOMPARE(server.requests.size(), 1);
    window.reset();
}

void TestCheck::resolverThatNeverAnswers_windowKeepsTurning()
{
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    // This namespace's resolver is a socket on 127.0.0.53 that swallows every query.
    QUdpSocket resolver;
    // Port 53 is normally reserved to privileged processes and may be in use on the machine, so
    // this bind belongs inside the namespace.
    QVERIFY(resolver.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
    int queries = 0;
    connect(&resolver, &QUdpSocket::readyRead, this, [&] {
        // All waiting datagrams are drained, since QUdpSocket does not emit readyRead again while
        // one is left unread. They are dropped without a reply and only counted.
        while (resolver.hasPendingDatagrams()) {
            resolver.receiveDatagram();
            ++queries;
        }
    });
    QTemporaryFile resolvConf;
    // Has to be in place before the press, so that the lookup asks the silent socket. The
    // temporary file is declared in the test's own scope because it is deleted when destroyed.
    QVERIFY2(SystemFiles::BindOver("/etc/resolv.conf", SystemFiles::SilentResolver, resolvConf), std::strerror(errno));

    auto window = std::make_unique<sntpfrm>();
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(window->Command1->isEnabled(), GenerousWaitMs);
    window->Combo1->setEditText(QStringLiteral("time.unanswered.example"));
    const int before = window->List1->Count();
    window->Command1->click();

    // The resolver has the question, and the window goes on: a timer fires,
    // the press is shown, the log can be copied, and the button waits.
    QTRY_VERIFY_WITH_TIMEOUT(queries > 0, GenerousWaitMs);
    bool timerFired = false;
    QTimer::singleShot(100, [&] { timerFired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timerFired, GenerousWaitMs);
    QCOMPARE(Log(*window).mid(before), QStringList{"Udp1.Send..."});
    QVERIFY(!window->Command1->isEnabled());
    window->List1->selectAll();
    QCOMPARE(window->List1->SelectedText(), Log(*window).join(u'\n'));
    // Closing the window ends it at once, whatever the resolver does.
    window->close();
    window.reset();

    // A press whose lookup takes longer than the reply timeout ends with it.
    sntpfrm quick(nullptr, LogList::DefaultCapacity, 1);
    QTRY_VERIFY_WITH_TIMEOUT(quick.Command1->isEnabled(), GenerousWaitMs);
    quick.Combo1->setEditText(QStringLiteral("time.unanswered.example"));
    const int start = quick.List1->Count();
    quick.Command1->click();
    QTRY_VERIFY_WITH_TIMEOUT(quick.Command1->isEnabled(), 20000);
    QCOMPARE(Log(quick).mid(start),
             (QStringList{"Udp1.Send...", "Command1Err:ホスト「time.unanswered.example」が見つかりません(DNSサーバーから応答がありません。"
                                          "1秒以内に名前を解決できませんでした)"}));
}

void TestCheck::sendRefusedBySocket_oneLine_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("line");
    // Both hosts are numeric, so no lookup comes between the press and the send. The link-local
    // address needs its zone, %lo, to say which interface it belongs to.
    QTest::newRow("no route") << "192.0.2.1"
        << "Command1Err:192.0.2.1 への送信に失敗しました(宛先への経路がありません。ネットワーク接続を確認してください)";
    QTest::newRow("link-local address of a loopback that is down") << "fe80::1%lo"
        << "Command1Err:[fe80::1%lo] への送信に失敗しました(このアドレスにはここから送信できません)";
}

void TestCheck::sendRefusedBySocket_oneLine()
{
    // A namespace without routes, its loopback down: nothing can leave it.
    NETNS_RUN_INSIDE(Netns::Options{false, false});
    QFETCH(QString, host);
    QFETCH(QString, line);
    sntpfrm window;
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    window.Combo1->setEditText(host);
    const int before = window.List1->Count();
    window.Command1->click();
    // Compared with no wait: the failure must be logged by the time click returns, and the button
    // must be enabled again.
    QCOMPARE(Log(window).mid(before), (QStringList{"Udp1.Send...", line}));
    QVERIFY(window.Command1->isEnabled());
    QTest::qWait(50); // no later event adds a second report
    QCOMPARE(Log(window).mid(before), (QStringList{"Udp1.Send...", line}));
}

void TestCheck::enterInHostField_pressesTheButton()
{
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QVERIFY(f.Ready());
    QTest::keyClick(f.window.Combo1->lineEdit(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 1, GenerousWaitMs);
    // An editable QComboBox by default inserts the typed text into its list on Return, which would
    // make the count 7.
    QCOMPARE(f.window.Combo1->count(), 6); // Enter did not add the host to the list
    // Waits for the first entry to close, so that the next Return does not fall into a press still
    // under way.
    QTRY_COMPARE_WITH_TIMEOUT(Log(f.window).last(), QString(), GenerousWaitMs);

    QTest::keyClick(f.window.Text1, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 2, GenerousWaitMs);
}

void TestCheck::focusedButton_keepsTheKeyboardAcrossAPress()
{
    Fixture f;
    f.window.show();
    // Keyboard focus exists only in an active window, so being exposed is not enough for the
    // focusWidget checks.
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(f.Ready());
    const QString host = f.window.Combo1->currentText();
    f.window.Command1->setFocus();

    // Space presses it; while it is disabled the next Space must not reach the server field.
    QTest::keyClick(f.window.Command1, Qt::Key_Space);
    // Disabling the focused button can leave no widget with focus; the key then goes to the
    // window. Had focus moved to the host field, the space would be typed there and the text
    // comparison below would catch it.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &f.window, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 1, GenerousWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);
    QCOMPARE(f.window.Combo1->currentText(), host);
    // The focus must come back to the button once it is enabled, or a keyboard user would lose
    // their place after each press.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), f.window.Command1, GenerousWaitMs);

    // Enter and Return on the focused button press it too.
    QTRY_COMPARE_WITH_TIMEOUT(Log(f.window).last(), QString(), GenerousWaitMs);
    QTest::keyClick(f.window.Command1, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 2, GenerousWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Log(f.window).last(), QString(), GenerousWaitMs);
    // Key_Return is the main keyboard's key and Key_Enter the keypad's; Qt reports them
    // separately, so both are tested.
    QTest::keyClick(f.window.Command1, Qt::Key_Enter);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 3, GenerousWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), f.window.Command1, GenerousWaitMs);
}

void TestCheck::silentServer_buttonBackAtSent()
{
    // The long timeout keeps the reply pending for the whole test.
    Fixture f(60);
    f.server.Answer = [](const QByteArray &) { return QByteArray(); };
    QVERIFY(f.Ready());
    const int before = f.window.List1->Count();
    f.window.Command1->click();
    QVERIFY(!f.window.Command1->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(f.LogSince(before), (QStringList{"Udp1.Send...", "Udp1_Sent"}), GenerousWaitMs);
    // The reply is still awaited, yet the user may press again.
    QVERIFY(f.window.Command1->isEnabled());
    // A wake time is still set, so the session goes on waiting although the button is back. In the
    // timeout test the same call comes back empty.
    QVERIFY(f.window.Runner.CurrentSession().WakeAt());
}

void TestCheck::slowLookup_focusTheUserMovedStaysThere()
{
    auto gate = std::make_shared<std::atomic<bool>>(false);
    Fixture f;
    // The resolver polls until released, which keeps the press unfinished while the focus is
    // moved. The host is set to a name below because a numeric address would not wait for it.
    f.window.Runner.Lookup().SetResolver([gate](const std::string &) -> LookupResult {
        while (!gate->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::vector<SocketAddress>{*SocketAddress::FromText("127.0.0.1", 0)};
    });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowActive(&f.window));
    QVERIFY(f.Ready());
    f.window.Combo1->setEditText(QStringLiteral("slow.example"));
    f.window.Command1->setFocus();
    QTest::keyClick(f.window.Command1, Qt::Key_Space);
    QVERIFY(!f.window.Command1->isEnabled());

    // While the name resolves the user goes to the port field; the button's
    // return must not take the keyboard back.
    f.window.Text1->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), f.window.Text1, GenerousWaitMs);
    gate->store(true);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.requests.size(), 1, GenerousWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(f.window.Command1->isEnabled(), GenerousWaitMs);
    // Checked after the button is enabled, the moment at which the focus would be handed back if
    // the user had not moved it.
    QCOMPARE(QApplication::focusWidget(), f.window.Text1);
}

void TestCheck::nameWithSeveralAddresses_eachTriedUntilOneAnswers_data()
{
    QTest::addColumn<QStringList>("addresses"); // of dual.test, in the hosts file
    QTest::newRow("two addresses, IPv6 and IPv4") << QStringList{"::1", "127.0.0.1"};
    QTest::newRow("three addresses") << QStringList{"127.0.0.3", "127.0.0.2", "127.0.0.1"};
}

void TestCheck::nameWithSeveralAddresses_eachTriedUntilOneAnswers()
{
    // This namespace's hosts file is the test's own; its loopback carries all of it.
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QFETCH(QStringList, addresses);
    QTemporaryFile hosts;
    QVERIFY2(SystemFiles::BindOver("/etc/hosts", SystemFiles::HostsNaming("dual.test", addresses), hosts),
             std::strerror(errno));
    // The resolver sorts a name's addresses (RFC 6724): the server is on the one it puts last.
    const QStringList order = SystemFiles::ResolvedAddresses("dual.test");
    // Makes sure that the namespace's hosts file is in effect and that no address was merged or
    // lost, since the expected lines are built from this list.
    QCOMPARE(order.size(), addresses.size());
    QStringList fallbacks;
    // One line for each step from an address to the next, so two addresses give one line and three
    // give two. Stopping at i + 1 keeps order[i + 1] in range.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        fallbacks << QStringLiteral("★「dual.test」のアドレス%1から応答がないため、%2に送信します。").arg(order[i], order[i + 1]);

    // Only the last address has a server behind it, so each earlier one has to be tried and given
    // up. The short timeout in the window below limits the wait for them.
    FakeSntpServer server(0, QHostAddress(order.last()));
    sntpfrm window(nullptr, LogList::DefaultCapacity, 1);
    window.Combo1->setEditText(QStringLiteral("dual.test"));
    window.Text1->setText(QString::number(server.Port()));
    QTRY_VERIFY_WITH_TIMEOUT(window.Command1->isEnabled(), GenerousWaitMs);
    const int before = window.List1->Count();
    window.Command1->click();
    QTRY_VERIFY_WITH_TIMEOUT(Log(window).mid(before).contains(QStringLiteral("■ メッセージを受信しました")), 30000);
    QStringList seen;
    for (const QString &line : Log(window).mid(before)) {
        // Fallback and timeout lines both start with this mark, so comparing the whole list also
        // proves the order and rules out extra warnings.
        if (line.startsWith(u'★'))
            seen << line;
    }
    QCOMPARE(seen, fallbacks); // and no timeout line: the last address answered
    QCOMPARE(server.requests.size(), 1);
    // Matches the log's form, in which IPv6 addresses stand in brackets and IPv4 addresses do not.
    const QString last = order.last().contains(u':') ? "[" + order.last() + "]" : order.last();
    QVERIFY(Log(window).contains(QStringLiteral("Udp1_Received:From %1:%2").arg(last).arg(server.Port())));
}

// Creates the QApplication that the widgets need and runs the slots. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestCheck)
#include "tst_check.moc"
