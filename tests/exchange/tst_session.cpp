#include "exchangetestsupport.h"

#include <exchange/message.h>
#include <exchange/precise.h>
#include <exchange/session.h>

#include <QtTest>

namespace {
const Peer Server{"127.0.0.1", "123"};
const QString Ignored = QString::fromUtf8("★受信データは送信データへの応答ではありませんので無視します。");
const QString Unsynchronised = QString::fromUtf8("★サーバーの時計は同期していないため、この結果は信頼できません。");
const QString Repeated = QString::fromUtf8("★この要求への応答は既に受信しています。偽の応答の可能性があります。");

QStringList Lines(const Effects &effects)
{
    QStringList lines;
    for (const std::string &line : effects.log)
        lines << QString::fromStdString(line);
    return lines;
}

// 2004-10-03 16:30:15 UTC plus `ms`, with the tick counter at 1000 + `ms`.
Instant At(int ms)
{
    Instant instant;
    instant.tick = std::uint32_t(1000 + ms);
    const std::int64_t realtimeMs = 1096821015000 + ms;
    instant.realtimeNs = realtimeMs * 1'000'000;
    instant.utc = Utc(2004, 10, 3, 16, 30, int(15 + ms / 1000), ms % 1000);
    return instant;
}

// A session that is open and has sent one request to 127.0.0.1:123 at At(0).
struct SentSession {
    Session session;
    ByteString request;
    explicit SentSession(double timeoutSeconds = DefaultReplyTimeoutSeconds)
        : session(timeoutSeconds)
    {
        session.Load();
        session.Ready();
        session.Press("127.0.0.1", "123", false);
        request = *session.Resolved("127.0.0.1", At(0)).send;
        session.Sent();
    }
    // The server's reply with this header, T2 = T3 = the client's clock at 0 ms.
    ByteString Reply(const char *header = "24020AEC" "00000000" "00000000" "0A000001") const
    {
        return MakeReply(request, {150168615, 0}, {150168615, 0}, HexBytes(header));
    }
};
} // namespace

class TestSession : public QObject {
    Q_OBJECT

private slots:
    void press_checksTheTextsFirst_data();
    void press_checksTheTextsFirst();
    void button_followsThePhase();
    void failure_oneLineInJapanese_data();
    void failure_oneLineInJapanese();
    void timeout_onlyForTheLatestUnansweredRequest_data();
    void timeout_onlyForTheLatestUnansweredRequest();
    void warnings_afterTheHeaderInOrder_data();
    void warnings_afterTheHeaderInOrder();
    void reply_recordsThePreciseFigures();
    void drops_atMostOneLineASecond();
    void timestampToUnixNs_data();
    void timestampToUnixNs();
};

void TestSession::press_checksTheTextsFirst_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("outcome"); // "lookup:HOST" or the Command1Err line

    QTest::newRow("name") << "ntp.example" << "123" << "lookup:ntp.example";
    QTest::newRow("blanks around host and port") << "  127.0.0.1 " << " 123 " << "lookup:127.0.0.1";
    QTest::newRow("IPv6 literal in brackets") << "[::1]" << "123" << "lookup:::1";
    QTest::newRow("lowest port") << "127.0.0.1" << "1" << "lookup:127.0.0.1";
    QTest::newRow("highest port") << "127.0.0.1" << "65535" << "lookup:127.0.0.1";
    QTest::newRow("leading zeros count like other digits") << "127.0.0.1" << "00013123" << "lookup:127.0.0.1";
    QTest::newRow("many leading zeros") << "127.0.0.1" << "0000000000123" << "lookup:127.0.0.1";
    QTest::newRow("empty host") << "" << "123" << "Command1Err:サーバーのホスト名が空です";
    QTest::newRow("blank host") << "   " << "123" << "Command1Err:サーバーのホスト名が空です";
    QTest::newRow("NUL inside the host")
        << QString::fromUtf8("127.0.0.1\0evil", 14) << "123"
        << "Command1Err:ホスト名「127.0.0.1.evil」に制御文字が含まれています";
    QTest::newRow("NUL before a second name")
        << QString::fromUtf8("localhost\0.evil.invalid", 23) << "123"
        << "Command1Err:ホスト名「localhost..evil.invalid」に制御文字が含まれています";
    QTest::newRow("line break in the host") << "ntp.example\n" << "123"
                                            << "Command1Err:ホスト名「ntp.example.」に制御文字が含まれています";
    QTest::newRow("empty port") << "127.0.0.1" << "" << "Command1Err:ポート番号「」は1から65535までの数字ではありません";
    QTest::newRow("port abc") << "127.0.0.1" << "abc" << "Command1Err:ポート番号「abc」は1から65535までの数字ではありません";
    QTest::newRow("port 0") << "127.0.0.1" << "0" << "Command1Err:ポート番号「0」は1から65535までの数字ではありません";
    QTest::newRow("port 00000") << "127.0.0.1" << "00000" << "Command1Err:ポート番号「00000」は1から65535までの数字ではありません";
    QTest::newRow("port 65536") << "127.0.0.1" << "65536" << "Command1Err:ポート番号「65536」は1から65535までの数字ではありません";
    QTest::newRow("port of six digits") << "127.0.0.1" << "100123" << "Command1Err:ポート番号「100123」は1から65535までの数字ではありません";
    QTest::newRow("port -1") << "127.0.0.1" << "-1" << "Command1Err:ポート番号「-1」は1から65535までの数字ではありません";
    QTest::newRow("port with a sign") << "127.0.0.1" << "+123" << "Command1Err:ポート番号「+123」は1から65535までの数字ではありません";
}

void TestSession::press_checksTheTextsFirst()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, outcome);
    Session session;
    session.Load();
    session.Ready();
    const Effects effects = session.Press(host.toStdString(), port.toStdString(), false);

    QCOMPARE(Lines(effects).first(), QStringLiteral("Udp1.Send..."));
    QVERIFY(!effects.send);
    if (outcome.startsWith(u"lookup:")) {
        QCOMPARE(Lines(effects).size(), 1);
        QVERIFY(effects.lookup);
        QCOMPARE(QString::fromStdString(effects.lookup->host), outcome.mid(7));
        QVERIFY(!session.ButtonEnabled());
    } else {
        QCOMPARE(Lines(effects), (QStringList{"Udp1.Send...", outcome}));
        QVERIFY(!effects.lookup);
        QVERIFY(effects.failure);
        QVERIFY(session.ButtonEnabled());
    }
}

void TestSession::button_followsThePhase()
{
    Session session;
    QStringList log;
    std::vector<std::pair<QString, bool>> seen;
    auto step = [&](const QString &what, const Effects &effects) {
        log << Lines(effects);
        seen.emplace_back(what, session.ButtonEnabled());
    };
    step("load", session.Load());
    step("ready", session.Ready());
    step("press", session.Press("ntp.example", "123", false));
    step("ready while resolving", session.Ready()); // a re-open must not free the button mid-press
    step("resolved", session.Resolved("127.0.0.2", At(0)));
    step("sent", session.Sent());
    step("closed", session.Closed());
    step("ready", session.Ready());

    const std::vector<std::pair<QString, bool>> expected = {
        {"load", false},    {"ready", true}, {"press", false}, {"ready while resolving", false},
        {"resolved", false}, {"sent", true},  {"closed", true}, {"ready", true},
    };
    QCOMPARE(seen, expected);
    QCOMPARE(log, (QStringList{"Udp1.Open...", "Udp1_Ready", "Udp1.Send...", "Udp1_Ready", "Udp1_Sent",
                               "Udp1_Closed", "Udp1.Open...", "Udp1_Ready"}));
    QCOMPARE(session.Exchange().RequestPeer, (std::optional<Peer>{{"127.0.0.2", "123"}}));
}

void TestSession::failure_oneLineInJapanese_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    const QString h = "time.example";
    QTest::newRow("name not found") << int(FailureKind::NameNotFound)
        << "Command1Err:ホスト「time.example」が見つかりません(その名前は登録されていません。名前を確認してください)";
    QTest::newRow("resolver unreachable") << int(FailureKind::ResolverUnreachable)
        << "Command1Err:ホスト「time.example」が見つかりません(DNSサーバーから応答がありません。ネットワーク接続を確認してください)";
    QTest::newRow("no usable address") << int(FailureKind::NoUsableAddress)
        << "Command1Err:ホスト「time.example」が見つかりません(このソケットで送信できる種類のアドレスがありません)";
    QTest::newRow("unspecified address") << int(FailureKind::UnspecifiedAddress)
        << "Command1Err:「time.example」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("no route") << int(FailureKind::NoRoute)
        << "Command1Err:time.example への送信に失敗しました(宛先への経路がありません。ネットワーク接続を確認してください)";
    QTest::newRow("refused") << int(FailureKind::SendRefused)
        << "Command1Err:time.example への送信に失敗しました(送信が拒否されました。ファイアウォールの設定を確認してください)";
    QTest::newRow("address unavailable") << int(FailureKind::AddressUnavailable)
        << "Command1Err:time.example への送信に失敗しました(このアドレスにはここから送信できません)";
    QTest::newRow("not open") << int(FailureKind::NotOpen) << "Command1Err:UDPソケットが開いていません";
    QTest::newRow("other lookup error: the system's text in brackets") << int(FailureKind::OtherLookupError)
        << "Command1Err:ホスト「time.example」が見つかりません(名前を解決できませんでした) [system text]";
    QTest::newRow("other send error: the system's text in brackets") << int(FailureKind::OtherSendError)
        << "Command1Err:time.example への送信に失敗しました(送信できませんでした) [system text]";
}

void TestSession::failure_oneLineInJapanese()
{
    QFETCH(int, kind);
    QFETCH(QString, line);
    Session session;
    session.Load();
    session.Ready();
    session.Press("time.example", "123", false);
    const Effects effects = session.Failed({FailureKind(kind), "system text"});
    QCOMPARE(Lines(effects), QStringList{line});
    QVERIFY(session.ButtonEnabled());
    QVERIFY(!session.Exchange().RequestPeer);
    // A failure that comes when nothing is under way changes nothing.
    QVERIFY(session.Failed({FailureKind::NoRoute, {}}).log.empty());
}

void TestSession::timeout_onlyForTheLatestUnansweredRequest_data()
{
    QTest::addColumn<double>("timeoutSeconds");
    QTest::addColumn<QString>("script"); // events: wake@MS, reply@MS, press, resolved@MS, sent
    QTest::addColumn<QStringList>("lines"); // the ★ lines and first lines of entries, in order

    const QString entry = "■ メッセージを受信しました";
    QTest::newRow("no reply: the line at the deadline, once")
        << 5.0 << "wake@4999 wake@5000 wake@6000" << QStringList{"★5秒以内にサーバーからの応答がありませんでした。"};
    QTest::newRow("the timeout's own length in the line")
        << 1.0 << "wake@1000" << QStringList{"★1秒以内にサーバーからの応答がありませんでした。"};
    QTest::newRow("a timeout of half a second") << 0.5 << "wake@499 wake@500"
                                                << QStringList{"★0.5秒以内にサーバーからの応答がありませんでした。"};
    QTest::newRow("a reply in time: no line") << 5.0 << "reply@300 wake@5000" << QStringList{entry};
    QTest::newRow("a late reply is still analysed")
        << 5.0 << "wake@5000 reply@5300"
        << QStringList{"★5秒以内にサーバーからの応答がありませんでした。", entry};
    QTest::newRow("a new press replaces the pending timeout")
        << 5.0 << "press wake@5000 resolved@5500 sent wake@10000 wake@10500"
        << QStringList{"★5秒以内にサーバーからの応答がありませんでした。"};
}

void TestSession::timeout_onlyForTheLatestUnansweredRequest()
{
    QFETCH(double, timeoutSeconds);
    QFETCH(QString, script);
    QFETCH(QStringList, lines);
    SentSession s(timeoutSeconds);
    QCOMPARE(s.session.WakeAt(), std::optional<std::uint32_t>(1000 + std::lround(timeoutSeconds * 1000)));

    QStringList seen;
    for (const QString &event : script.split(u' ')) {
        const QString name = event.section(u'@', 0, 0);
        const int ms = event.section(u'@', 1).toInt();
        Effects effects;
        if (name == u"wake")
            effects = s.session.Wake(At(ms).tick);
        else if (name == u"reply")
            effects = s.session.Received(Server, s.Reply(), At(ms));
        else if (name == u"press")
            effects = s.session.Press("127.0.0.1", "123", false);
        else if (name == u"resolved")
            s.request = *s.session.Resolved("127.0.0.1", At(ms)).send;
        else if (name == u"sent")
            effects = s.session.Sent();
        for (const QString &line : Lines(effects)) {
            if (line.startsWith(u'★') || line.startsWith(u'■'))
                seen << line;
        }
    }
    QCOMPARE(seen, lines);
    QVERIFY(!s.session.WakeAt());
    QVERIFY(s.session.ButtonEnabled());
}

void TestSession::warnings_afterTheHeaderInOrder_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("replies");
    QTest::addColumn<QStringList>("warnings"); // what follows ルート分散 before the closing empty line

    QTest::newRow("synchronised server: none") << "24020AEC000000000000000000000000" << 1 << QStringList{};
    QTest::newRow("Kiss-o'-Death INIT from an unsynchronised server")
        << "E4000AEC00000000000000004" "94E4954" << 1
        << QStringList{"\tKoDコード = INIT (サーバーはまだ同期していません)", Unsynchronised};
    QTest::newRow("RATE") << "24000AEC000000000000000052415445" << 1
                          << QStringList{"\tKoDコード = RATE (問い合わせの間隔が短すぎます)", Unsynchronised};
    QTest::newRow("DENY") << "24000AEC000000000000000044454E59" << 1
                          << QStringList{"\tKoDコード = DENY (アクセスが拒否されました)", Unsynchronised};
    QTest::newRow("RSTR") << "24000AEC000000000000000052535452" << 1
                          << QStringList{"\tKoDコード = RSTR (アクセスが拒否されました)", Unsynchronised};
    QTest::newRow("NTSN") << "24000AEC00000000000000004E54534E" << 1
                          << QStringList{"\tKoDコード = NTSN (NTSの認証に失敗しました)", Unsynchronised};
    QTest::newRow("unknown code") << "24000AEC00000000000000005859575A" << 1
                                  << QStringList{"\tKoDコード = XYWZ (不明なコード)", Unsynchronised};
    QTest::newRow("unprintable code bytes as dots") << "24000AEC0000000000000000410007FF" << 1
                                                    << QStringList{"\tKoDコード = A... (不明なコード)", Unsynchronised};
    QTest::newRow("leap indicator 3") << "E4020AEC000000000000000000000000" << 1 << QStringList{Unsynchronised};
    QTest::newRow("stratum 16") << "24100AEC000000000000000000000000" << 1 << QStringList{Unsynchronised};
    QTest::newRow("stratum 255") << "24FF0AEC000000000000000000000000" << 1 << QStringList{Unsynchronised};
    QTest::newRow("stratum 15 is synchronised") << "240F0AEC000000000000000000000000" << 1 << QStringList{};
    QTest::newRow("second reply to one request") << "24020AEC000000000000000000000000" << 2 << QStringList{Repeated};
    QTest::newRow("all three, in order") << "E4000AEC000000000000000052415445" << 2
        << QStringList{"\tKoDコード = RATE (問い合わせの間隔が短すぎます)", Unsynchronised, Repeated};
}

void TestSession::warnings_afterTheHeaderInOrder()
{
    QFETCH(QString, header);
    QFETCH(int, replies);
    QFETCH(QStringList, warnings);
    SentSession s;
    const ByteString reply = s.Reply(header.toLatin1().constData());
    Effects effects;
    for (int i = 0; i < replies; ++i)
        effects = s.session.Received(Server, reply, At(125));

    const QStringList lines = Lines(effects);
    const auto found = std::find_if(lines.begin(), lines.end(),
                                    [](const QString &line) { return line.startsWith(u"\tルート分散 = "); });
    const qsizetype lastHeaderLine = found == lines.end() ? -1 : found - lines.begin();
    QVERIFY2(lastHeaderLine > 0, qPrintable(lines.join(u'|')));
    QCOMPARE(lines.mid(lastHeaderLine + 1), warnings + QStringList{QString()});
    QCOMPARE(effects.reply->repeated, replies > 1);
}

void TestSession::reply_recordsThePreciseFigures()
{
    SentSession s;
    // T2 = 0.25 s and T3 = 0.375 s after the send by the server's clock; the
    // reply arrives 0.5 s after the send: the server's clock is 0.0625 s ahead.
    ByteString reply = MakeReply(s.request, {150168615, 0x40000000}, {150168615, 0x60000000});
    const Effects effects = s.session.Received(Server, reply, At(500));
    QVERIFY(effects.reply);
    const Reply &r = *effects.reply;
    QCOMPARE(r.server, std::string("127.0.0.1"));
    QCOMPARE(r.t1, At(0).realtimeNs);
    QCOMPARE(r.t2, At(0).realtimeNs + 250'000'000);
    QCOMPARE(r.t3, At(0).realtimeNs + 375'000'000);
    QCOMPARE(r.t4, At(500).realtimeNs);
    const PreciseComparison p = ComparePrecisely(r.t1, r.t2, r.t3, r.t4);
    QCOMPARE(p.roundTrip, 500'000'000);
    QCOMPARE(p.delay, 375'000'000);
    QCOMPARE(p.offset, 62'500'000);
    // The log's figures agree here, both clocks being exact to the millisecond.
    QCOMPARE(r.comparison.offset, 0.0625);
    QCOMPARE(r.comparison.roundTrip, 0.5);
    QVERIFY(r.synchronised);
    QVERIFY(!r.kissCode);
    QVERIFY(!r.repeated);

    // The sample holds the precise figures.
    QCOMPARE(s.session.Samples().Size(), std::size_t(1));
    const Sample &sample = s.session.Samples()[0];
    QCOMPARE(sample.offsetNs, p.offset);
    QCOMPARE(sample.delayNs, p.delay);
    QCOMPARE(sample.receiveNs, r.t4);
    QCOMPARE(sample.address, std::string("127.0.0.1"));
    QCOMPARE(sample.port, std::uint16_t(123));
    QCOMPARE(sample.stratum, 2);
    QCOMPARE(sample.leap, 0);
}

void TestSession::drops_atMostOneLineASecond()
{
    Session session;
    QStringList lines;
    auto record = [&](const Effects &effects) { lines << Lines(effects); };
    record(session.Dropped(150, 1000));   // first drop: at once
    record(session.Dropped(30, 1400));    // within the second: held back
    QCOMPARE(session.WakeAt(), std::optional<std::uint32_t>(2000));
    record(session.Dropped(20, 1900));
    record(session.Wake(1999));
    record(session.Wake(2000));           // the second is up: the count since the last line
    record(session.Dropped(0, 5000));     // nothing dropped, nothing said
    record(session.Dropped(7, 5000));
    QCOMPARE(lines, (QStringList{"★受信が追いつかず、150個のデータグラムを破棄しました。",
                                 "★受信が追いつかず、50個のデータグラムを破棄しました。",
                                 "★受信が追いつかず、7個のデータグラムを破棄しました。"}));
    QVERIFY(!session.WakeAt());
}

void TestSession::timestampToUnixNs_data()
{
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<qint64>("unixNs");
    QTest::newRow("Unix epoch") << "83AA7E8000000000" << qint64(0);
    QTest::newRow("half a second") << "83AA7E8080000000" << qint64(500'000'000);
    QTest::newRow("fraction rounds to the nearest nanosecond") << "83AA7E8000000005" << qint64(1);
    QTest::newRow("last second of era 0") << "FFFFFFFF00000000" << qint64(2085978495) * 1'000'000'000;
    QTest::newRow("first second of era 1") << "0000000000000000" << qint64(2085978496) * 1'000'000'000;
}

void TestSession::timestampToUnixNs()
{
    QFETCH(QString, timestamp);
    QFETCH(qint64, unixNs);
    QCOMPARE(TimestampToUnixNs(HexBytes(timestamp.toLatin1().constData()), 0), unixNs);
}

QTEST_APPLESS_MAIN(TestSession)
#include "tst_session.moc"
