#include "exchangetestsupport.h"

#include <exchange/bytes.h>
#include <exchange/message.h>
#include <exchange/precise.h>
#include <exchange/session.h>

#include <QtTest>

namespace {
const SocketAddress Server = Address("127.0.0.1", 123);
const QString Ignored = QString::fromUtf8("★受信データは送信データへの応答ではありませんので無視します。");
const QString Unsynchronised = QString::fromUtf8("★サーバーの時計は同期していないため、この結果は信頼できません。");
const QString Repeated = QString::fromUtf8("★この要求への応答は既に受信しています。偽の応答の可能性があります。");

QStringList Lines(const Effects &effects)
{
    return ::Lines(effects.log);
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
        : session(SessionOptions{timeoutSeconds})
    {
        session.Load();
        session.Ready();
        session.Press("127.0.0.1", "123", false, 1000);
        request = session.Resolved({Address("127.0.0.1", 0)}, true, At(0)).send->payload;
        session.Sent();
    }
    // The server's reply with this header, T2 = T3 = the client's clock at 0 ms.
    ByteString Reply(const char *header = "24020AEC" "00000000" "00000000" "0A000001") const
    {
        return MakeReply(request, ServerTime::Base2000(150168615), ServerTime::Base2000(150168615), HexBytes(header));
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
    void warnings_beforeTheFiguresInOrder_data();
    void warnings_beforeTheFiguresInOrder();
    void impossibleTiming_noVerdict_data();
    void impossibleTiming_noVerdict();
    void reply_recordsThePreciseFigures();
    void t1_readAsTheRequestGoes_data();
    void t1_readAsTheRequestGoes();
    void twoPressesInARow_eachWaitsForItsOwnReply();
    void twoPressesInOneTick_twoTokens();
    void plainRequest_randomFractionTheReplyMustEcho();
    void noRandomBytes_nothingSent();
    void lookup_endsWithinTheTimeout();
    void addresses_eachTriedInTurn_data();
    void addresses_eachTriedInTurn();
    void drops_atMostOneLineASecond();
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
    const Effects effects = session.Press(host.toStdString(), port.toStdString(), false, 1000);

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
    step("press", session.Press("ntp.example", "123", false, 1000));
    step("ready while resolving", session.Ready()); // a re-open must not free the button mid-press
    step("resolved", session.Resolved({Address("127.0.0.2", 0)}, true, At(0)));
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
    QVERIFY(session.LatestRequest());
    QVERIFY(session.LatestRequest()->destination == Address("127.0.0.2", 123));
}

void TestSession::failure_oneLineInJapanese_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("code");
    const QString h = "time.example";
    QTest::newRow("name not found") << h << int(FailureKind::NameNotFound)
        << "Command1Err:ホスト「time.example」が見つかりません(その名前は登録されていません。名前を確認してください)"
        << "not_found";
    QTest::newRow("resolver unreachable") << h << int(FailureKind::ResolverUnreachable)
        << "Command1Err:ホスト「time.example」が見つかりません(DNSサーバーから応答がありません。ネットワーク接続を確認してください)"
        << "resolver_unavailable";
    QTest::newRow("resolver answered SERVFAIL") << h << int(FailureKind::ResolverFailed)
        << "Command1Err:ホスト「time.example」が見つかりません(DNSサーバーが名前を解決できませんでした。しばらくしてからもう一度試してください)"
        << "resolver_failed";
    QTest::newRow("lookup timed out") << h << int(FailureKind::LookupTimedOut)
        << "Command1Err:ホスト「time.example」が見つかりません(DNSサーバーから応答がありません。system text秒以内に名前を解決できませんでした)"
        << "lookup_timeout";
    QTest::newRow("no usable address") << h << int(FailureKind::NoUsableAddress)
        << "Command1Err:ホスト「time.example」が見つかりません(このソケットで送信できる種類のアドレスがありません)"
        << "no_address";
    QTest::newRow("unspecified address") << h << int(FailureKind::UnspecifiedAddress)
        << "Command1Err:「time.example」はサーバーのアドレスではありません(未指定アドレス)" << "unspecified_address";
    QTest::newRow("no route") << h << int(FailureKind::NoRoute)
        << "Command1Err:time.example への送信に失敗しました(宛先への経路がありません。ネットワーク接続を確認してください)"
        << "no_route";
    QTest::newRow("no route to an IPv6 literal, in brackets") << "2001:db8::1" << int(FailureKind::NoRoute)
        << "Command1Err:[2001:db8::1] への送信に失敗しました(宛先への経路がありません。ネットワーク接続を確認してください)"
        << "no_route";
    QTest::newRow("refused") << h << int(FailureKind::SendRefused)
        << "Command1Err:time.example への送信に失敗しました(送信が拒否されました。ファイアウォールの設定を確認してください)"
        << "send_refused";
    QTest::newRow("address unavailable") << h << int(FailureKind::AddressUnavailable)
        << "Command1Err:time.example への送信に失敗しました(このアドレスにはここから送信できません)"
        << "address_unavailable";
    QTest::newRow("not open") << h << int(FailureKind::NotOpen) << "Command1Err:UDPソケットが開いていません" << "not_open";
    QTest::newRow("other lookup error: the system's text in brackets") << h << int(FailureKind::OtherLookupError)
        << "Command1Err:ホスト「time.example」が見つかりません(名前を解決できませんでした) [system text]"
        << "lookup_failed";
    QTest::newRow("other send error: the system's text in brackets") << h << int(FailureKind::OtherSendError)
        << "Command1Err:time.example への送信に失敗しました(送信できませんでした) [system text]" << "send_failed";
}

void TestSession::failure_oneLineInJapanese()
{
    QFETCH(QString, host);
    QFETCH(int, kind);
    QFETCH(QString, line);
    QFETCH(QString, code);
    Session session;
    session.Load();
    session.Ready();
    session.Press(host.toStdString(), "123", false, 1000);
    const Effects effects = session.Failed({FailureKind(kind), "system text"}, At(0));
    QCOMPARE(Lines(effects), QStringList{line});
    QCOMPARE(QString::fromStdString(FailureCode(FailureKind(kind))), code);
    QVERIFY(session.ButtonEnabled());
    QVERIFY(!session.LatestRequest());
    // A failure that comes when nothing is under way changes nothing.
    QVERIFY(session.Failed({FailureKind::NoRoute, {}}, At(0)).log.empty());
}

void TestSession::timeout_onlyForTheLatestUnansweredRequest_data()
{
    QTest::addColumn<double>("timeoutSeconds");
    QTest::addColumn<QString>("script"); // events: wake@MS, reply@MS, press@MS, resolved@MS, sent
    QTest::addColumn<QStringList>("lines"); // the ★ lines and first lines of entries, in order
    QTest::addColumn<int>("samples");

    const QString entry = "■ メッセージを受信しました";
    QTest::newRow("no reply: the line at the deadline, once")
        << 5.0 << "wake@4999 wake@5000 wake@6000" << QStringList{"★5秒以内にサーバーからの応答がありませんでした。"}
        << 0;
    QTest::newRow("the timeout's own length in the line")
        << 1.0 << "wake@1000" << QStringList{"★1秒以内にサーバーからの応答がありませんでした。"} << 0;
    QTest::newRow("a timeout of half a second") << 0.5 << "wake@499 wake@500"
                                                << QStringList{"★0.5秒以内にサーバーからの応答がありませんでした。"} << 0;
    QTest::newRow("a reply in time: no line, a sample") << 5.0 << "reply@300 wake@5000" << QStringList{entry} << 1;
    QTest::newRow("a late reply is still analysed, but no sample")
        << 5.0 << "wake@5000 reply@5300"
        << QStringList{"★5秒以内にサーバーからの応答がありませんでした。", entry} << 0;
    QTest::newRow("a new press replaces the pending timeout")
        << 5.0 << "press@4000 wake@5000 resolved@5500 sent wake@10000 wake@10500"
        << QStringList{"★5秒以内にサーバーからの応答がありませんでした。"} << 0;
}

void TestSession::timeout_onlyForTheLatestUnansweredRequest()
{
    QFETCH(double, timeoutSeconds);
    QFETCH(QString, script);
    QFETCH(QStringList, lines);
    QFETCH(int, samples);
    SentSession s(timeoutSeconds);
    QCOMPARE(s.session.WakeAt(), std::optional<std::uint32_t>(1000 + std::lround(timeoutSeconds * 1000)));

    QStringList seen;
    for (const QString &event : script.split(u' ')) {
        const QString name = event.section(u'@', 0, 0);
        const int ms = event.section(u'@', 1).toInt();
        Effects effects;
        if (name == u"wake")
            effects = s.session.Wake(At(ms));
        else if (name == u"reply")
            effects = s.session.Received(Server, s.Reply(), At(ms));
        else if (name == u"press")
            effects = s.session.Press("127.0.0.1", "123", false, At(ms).tick);
        else if (name == u"resolved")
            s.request = s.session.Resolved({Address("127.0.0.1", 0)}, true, At(ms)).send->payload;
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
    QCOMPARE(int(s.session.Samples().Size()), samples);
    // Each request given up is a loss; a reply after that is not a second one.
    const auto timeouts = std::count_if(lines.begin(), lines.end(), [](const QString &line) {
        return line.endsWith(u"サーバーからの応答がありませんでした。");
    });
    QCOMPARE(qsizetype(s.session.Samples().LossCount()), qsizetype(timeouts));
    if (timeouts > 0)
        QCOMPARE(s.session.Samples().LossAt(0).server, std::string("127.0.0.1"));
}

void TestSession::warnings_beforeTheFiguresInOrder_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("replies");
    QTest::addColumn<QString>("zeroTimestamps"); // "receive", "transmit", "both" or ""
    QTest::addColumn<QStringList>("warnings"); // between "■ メッセージを受信しました" and the figures
    QTest::addColumn<bool>("usable");

    const QString impossible = "★サーバーの応答として不正なため、この結果は使えません。(%1)";
    QTest::newRow("synchronised server: none") << "24020AEC000000000000000000000000" << 1 << "" << QStringList{}
                                               << true;
    const auto kissOfDeath = [](const char *code) {
        return QStringLiteral("★サーバーがKiss-o'-Death (%1) で応答したため、この結果は使えません。").arg(code);
    };
    QTest::newRow("Kiss-o'-Death INIT with leap indicator 3: the code, not the unsynchronised line")
        << "E4000AEC00000000000000004" "94E4954" << 1 << ""
        << QStringList{"\tKoDコード = INIT (関連付けはまだ一度も同期していません)", kissOfDeath("INIT")} << false;
    // Every code RFC 5905 section 7.4 lists, and RFC 8915's NTSN, with its meaning.
    const std::pair<const char *, const char *> codes[] = {
        {"ACST", "ユニキャストサーバーとの関連付けです"},
        {"AUTH", "サーバーの認証に失敗しました"},
        {"AUTO", "Autokeyの手順に失敗しました"},
        {"BCST", "ブロードキャストサーバーとの関連付けです"},
        {"CRYP", "暗号による認証または識別に失敗しました"},
        {"DENY", "サーバーがアクセスを拒否しました"},
        {"DROP", "対称モードの相手を見失いました"},
        {"INIT", "関連付けはまだ一度も同期していません"},
        {"MCST", "動的に見つけたサーバーとの関連付けです"},
        {"NKEY", "鍵がないか、信頼されていません"},
        {"NTSN", "NTSの認証に失敗しました"},
        {"RATE", "要求の頻度が上限を超えたため、一時的に拒否されました"},
        {"RMOT", "遠隔のホストから関連付けが変更されました"},
        {"RSTR", "サーバーの方針によりアクセスが拒否されました"},
        {"STEP", "時刻が一度に大きく変わり、まだ同期し直していません"},
    };
    for (const auto &[code, meaning] : codes) {
        const QString header = "24000AEC0000000000000000" + QString::fromLatin1(QByteArray(code).toHex());
        QTest::newRow(code) << header << 1 << ""
                            << QStringList{QStringLiteral("\tKoDコード = %1 (%2)").arg(code, meaning), kissOfDeath(code)}
                            << false;
    }
    QTest::newRow("unknown code") << "24000AEC00000000000000005859575A" << 1 << ""
                                  << QStringList{"\tKoDコード = XYWZ (不明なコード)", kissOfDeath("XYWZ")} << false;
    // Stratum 0 without four printable characters is an unspecified stratum, no Kiss-o'-Death.
    QTest::newRow("stratum 0 with reference 0.0.0.0") << "24000AEC000000000000000000000000" << 1 << ""
                                                      << QStringList{Unsynchronised} << false;
    QTest::newRow("stratum 0 with an unprintable byte") << "24000AEC0000000000000000410007FF" << 1 << ""
                                                        << QStringList{Unsynchronised} << false;
    QTest::newRow("stratum 0 with a space in the reference") << "24000AEC0000000000000000415445 20" << 1 << ""
                                                             << QStringList{Unsynchronised} << false;
    QTest::newRow("leap indicator 3") << "E4020AEC000000000000000000000000" << 1 << "" << QStringList{Unsynchronised}
                                      << false;
    QTest::newRow("stratum 16") << "24100AEC000000000000000000000000" << 1 << "" << QStringList{Unsynchronised} << false;
    QTest::newRow("stratum 255") << "24FF0AEC000000000000000000000000" << 1 << "" << QStringList{Unsynchronised} << false;
    QTest::newRow("stratum 15 is usable") << "240F0AEC000000000000000000000000" << 1 << "" << QStringList{} << true;
    QTest::newRow("root dispersion of 32768 s")
        << "24020AEC0000000080000000C0A80001" << 1 << ""
        << QStringList{"\tルート距離 = 32768.0秒 (16秒を超えています)", Unsynchronised} << false;
    QTest::newRow("root delay of 34 s is a distance of 17 s")
        << "24020AEC0022000000000000C0A80001" << 1 << ""
        << QStringList{"\tルート距離 = 17.0秒 (16秒を超えています)", Unsynchronised} << false;
    QTest::newRow("a distance of exactly 16 s is usable") << "24020AEC0000000000100000C0A80001" << 1 << ""
                                                          << QStringList{} << true;
    QTest::newRow("a negative root delay shortens the distance") << "24020AECFFFE000000100000C0A80001" << 1 << ""
                                                                 << QStringList{} << true;
    for (const int mode : {0, 1, 2, 3, 5, 6, 7}) {
        const QString header = QStringLiteral("%1").arg(0x20 | mode, 2, 16, QChar(u'0')) + "020AEC000000000000000000000000";
        QTest::newRow(qPrintable(QStringLiteral("mode %1 is no server's reply").arg(mode)))
            << header << 1 << "" << QStringList{impossible.arg(QStringLiteral("Mode = %1").arg(mode))} << false;
    }
    QTest::newRow("version 0 is no server's reply") << "04020AEC000000000000000000000000" << 1 << ""
                                                    << QStringList{impossible.arg("バージョン番号 = 0")} << false;
    QTest::newRow("zero receive timestamp") << "24020AEC000000000000000000000000" << 1 << "receive"
                                            << QStringList{impossible.arg("受信タイムスタンプ = 0")} << false;
    QTest::newRow("zero transmit timestamp") << "24020AEC000000000000000000000000" << 1 << "transmit"
                                             << QStringList{impossible.arg("送信タイムスタンプ = 0")} << false;
    QTest::newRow("every impossible field named, in order")
        << "03020AEC000000000000000000000000" << 1 << "both"
        << QStringList{impossible.arg("Mode = 3、バージョン番号 = 0、受信タイムスタンプ = 0、送信タイムスタンプ = 0")}
        << false;
    QTest::newRow("a Kiss-o'-Death that is also impossible: the code, then why it is unusable")
        << "25000AEC000000000000000052415445" << 1 << "transmit"
        << QStringList{"\tKoDコード = RATE (要求の頻度が上限を超えたため、一時的に拒否されました)",
                       impossible.arg("Mode = 5、送信タイムスタンプ = 0")}
        << false;
    QTest::newRow("second reply to one request") << "24020AEC000000000000000000000000" << 2 << ""
                                                 << QStringList{Repeated} << true;
    QTest::newRow("all three, in order") << "E4000AEC000000000000000052415445" << 2 << ""
        << QStringList{"\tKoDコード = RATE (要求の頻度が上限を超えたため、一時的に拒否されました)", kissOfDeath("RATE"),
                       Repeated}
        << false;
}

void TestSession::warnings_beforeTheFiguresInOrder()
{
    QFETCH(QString, header);
    QFETCH(int, replies);
    QFETCH(QString, zeroTimestamps);
    QFETCH(QStringList, warnings);
    QFETCH(bool, usable);
    SentSession s;
    ByteString reply = s.Reply(header.toLatin1().constData());
    for (const QString &which : {QStringLiteral("receive"), QStringLiteral("transmit")}) {
        if (zeroTimestamps == which || zeroTimestamps == u"both")
            std::fill_n(reply.begin() + (which == u"receive" ? Message::ReceiveOffset : Message::TransmitOffset), 8, 0);
    }
    Effects effects;
    for (int i = 0; i < replies; ++i)
        effects = s.session.Received(Server, reply, At(125));

    const QStringList lines = Lines(effects);
    QCOMPARE(lines.value(1), QStringLiteral("■ メッセージを受信しました"));
    QCOMPARE(lines.mid(2, warnings.size()), warnings);
    QVERIFY2(lines.value(2 + warnings.size()).startsWith(u"\t往復の所用時間:"), qPrintable(lines.join(u'|')));
    // The figures, the dump and the header follow unchanged; nothing after ルート分散.
    QVERIFY(lines.value(lines.size() - 2).startsWith(u"\tルート分散 = "));
    QCOMPARE(lines.last(), QString());
    QCOMPARE(effects.reply->repeated, replies > 1);
    QCOMPARE(effects.reply->usability.Usable(), usable);
    // Only a first, usable reply is a sample; a first unusable one is a loss, a repeated one nothing.
    QCOMPARE(s.session.Samples().Size(), std::size_t(usable ? 1 : 0));
    QCOMPARE(s.session.Samples().LossCount(), std::size_t(usable ? 0 : 1));
}

void TestSession::impossibleTiming_noVerdict_data()
{
    QTest::addColumn<qint64>("t2Ns"); // from the send, by the client's clock
    QTest::addColumn<qint64>("t3Ns");
    QTest::addColumn<int>("arrivalMs");
    QTest::addColumn<QString>("reason"); // empty: usable

    constexpr qint64 ms = 1'000'000;
    const QString before = QStringLiteral("送信タイムスタンプが受信タイムスタンプより前");
    const QString held = QStringLiteral("サーバー内の時間が往復時間より長い");
    QTest::newRow("sent 10 s before received") << 0 * ms << -10'000 * ms << 125 << before;
    QTest::newRow("sent 1 ns before received") << 50 * ms << 50 * ms - 1 << 125 << before;
    QTest::newRow("held 100 s on a 1 ms round trip") << 0 * ms << 100'000 * ms << 1 << held;
    QTest::newRow("held the round trip and 1 ms and 1 ns") << 0 * ms << 126 * ms + 1 << 125 << held;
    QTest::newRow("held the round trip and 1 ms: usable") << 0 * ms << 126 * ms << 125 << QString();
    QTest::newRow("held as long as the round trip: usable") << 0 * ms << 125 * ms << 125 << QString();
    QTest::newRow("sent as it received: usable") << 60 * ms << 60 * ms << 125 << QString();
}

void TestSession::impossibleTiming_noVerdict()
{
    QFETCH(qint64, t2Ns);
    QFETCH(qint64, t3Ns);
    QFETCH(int, arrivalMs);
    QFETCH(QString, reason);
    SentSession s;
    const std::int64_t sentNs = At(0).realtimeNs;
    const ByteString reply =
        MakeReply(s.request, ServerTime::UnixNs(sentNs + t2Ns), ServerTime::UnixNs(sentNs + t3Ns));
    const Effects effects = s.session.Received(Server, reply, At(arrivalMs));
    QVERIFY(effects.reply);
    const QString impossible = QStringLiteral("★サーバーの応答として不正なため、この結果は使えません。(%1)").arg(reason);
    QCOMPARE(Lines(effects).contains(impossible), !reason.isEmpty());
    QCOMPARE(effects.reply->usability.Usable(), reason.isEmpty());
    QCOMPARE(s.session.Samples().Size(), std::size_t(reason.isEmpty() ? 1 : 0));
}

void TestSession::reply_recordsThePreciseFigures()
{
    SentSession s;
    // T2 = 0.25 s and T3 = 0.375 s after the send by the server's clock; the
    // reply arrives 0.5 s after the send: the server's clock is 0.0625 s ahead.
    ByteString reply = MakeReply(s.request, ServerTime::Base2000(150168615, 0x40000000),
                                 ServerTime::Base2000(150168615, 0x60000000));
    const Effects effects = s.session.Received(Server, reply, At(500));
    QVERIFY(effects.reply);
    const Reply &r = *effects.reply;
    QCOMPARE(r.server, std::string("127.0.0.1"));
    QCOMPARE(r.t1.UnixNs(), At(0).realtimeNs);
    QCOMPARE(r.t2.UnixNs(), At(0).realtimeNs + 250'000'000);
    QCOMPARE(r.t3.UnixNs(), At(0).realtimeNs + 375'000'000);
    QCOMPARE(r.t4.UnixNs(), At(500).realtimeNs);
    const PreciseComparison p = ComparePrecisely(r.t1.UnixNs(), r.t2.UnixNs(), r.t3.UnixNs(), r.t4.UnixNs());
    QCOMPARE(p.roundTrip, 500'000'000);
    QCOMPARE(p.delay, 375'000'000);
    QCOMPARE(p.offset, 62'500'000);
    // The log's figures agree here, both clocks being exact to the millisecond.
    QCOMPARE(r.comparison.offset, 0.0625);
    QCOMPARE(r.comparison.roundTrip, 0.5);
    QVERIFY(!r.usability.Unsynchronised());
    QVERIFY(!r.kissCode);
    QVERIFY(!r.repeated);

    // The sample holds the precise figures.
    QCOMPARE(s.session.Samples().Size(), std::size_t(1));
    const Sample &sample = s.session.Samples()[0];
    QCOMPARE(sample.offsetNs, p.offset);
    QCOMPARE(sample.delayNs, p.delay);
    QCOMPARE(sample.receiveNs, r.t4.UnixNs());
    QCOMPARE(sample.address, std::string("127.0.0.1"));
    QCOMPARE(sample.port, std::uint16_t(123));
    QCOMPARE(sample.stratum, 2);
    QCOMPARE(sample.leap, 0);
}

void TestSession::t1_readAsTheRequestGoes_data()
{
    QTest::addColumn<std::int64_t>("kernelSentNs"); // 0: the kernel gave none
    QTest::addColumn<std::int64_t>("t1");
    const std::int64_t sending = At(3).realtimeNs; // 3 ms after the lookup, once the datagram was built
    QTest::newRow("the reading as it is handed over, not the lookup's") << std::int64_t(0) << sending;
    QTest::newRow("the kernel's transmit timestamp above all") << At(4).realtimeNs << At(4).realtimeNs;
}

void TestSession::t1_readAsTheRequestGoes()
{
    QFETCH(std::int64_t, kernelSentNs);
    QFETCH(std::int64_t, t1);
    Session session;
    session.Load();
    session.Ready();
    session.Press("127.0.0.1", "123", false, 1000);
    const ByteString request = session.Resolved({Address("127.0.0.1", 0)}, true, At(0)).send->payload;
    session.Sending(At(3).realtimeNs);
    session.Sent(kernelSentNs);
    session.Sending(At(9).realtimeNs); // once it has gone, nothing
    const ByteString reply = MakeReply(request, ServerTime::Base2000(150168615), ServerTime::Base2000(150168615));
    const Effects effects = session.Received(Server, reply, At(10));
    QVERIFY(effects.reply);
    QCOMPARE(effects.reply->t1.UnixNs(), t1);
}

void TestSession::twoPressesInARow_eachWaitsForItsOwnReply()
{
    SentSession s;
    const ByteString firstReply = s.Reply();
    QVERIFY(s.session.Received(Server, firstReply, At(100)).reply);
    QVERIFY(!s.session.WakeAt());

    s.session.Press("127.0.0.1", "123", false, 1000);
    s.request = s.session.Resolved({Address("127.0.0.1", 0)}, true, At(2000)).send->payload;
    s.session.Sent();
    // The second request is outstanding of its own: its timeout runs, the button is free.
    QCOMPARE(s.session.CurrentPhase(), Phase::AwaitingReply);
    QCOMPARE(s.session.WakeAt(), std::optional<std::uint32_t>(At(2000).tick + 5000));
    QCOMPARE(Lines(s.session.Received(Server, firstReply, At(2100))).last(),
             Ignored); // the first request's reply is not this one's
    const Effects second = s.session.Received(Server, s.Reply(), At(2100));
    QVERIFY(second.reply);
    QVERIFY(!second.reply->repeated);
    QCOMPARE(s.session.CurrentPhase(), Phase::Ready);
    QVERIFY(!s.session.WakeAt());
    QCOMPARE(s.session.Samples().Size(), std::size_t(2));
}

void TestSession::twoPressesInOneTick_twoTokens()
{
    Session session;
    session.Load();
    session.Ready();
    std::vector<std::uint32_t> tokens;
    for (int press = 0; press < 3; ++press) {
        session.Press("127.0.0.1", "123", false, 1000);
        const ByteString request = session.Resolved({Address("127.0.0.1", 0)}, true, At(0)).send->payload;
        tokens.push_back(std::uint32_t(ReadUInt32(ByteView(request).subspan(Message::TransmitOffset, 4))));
        session.Sent();
    }
    // The tick stood still: each request still carries a token of its own, in the transmit timestamp's first word.
    QCOMPARE(tokens, (std::vector<std::uint32_t>{1000, 1001, 1002}));
    // The latest one's reply is recognised, and its round trip is timed from the tick it went at.
    SentSession s;
    const ByteString earlier = s.request;
    s.session.Press("127.0.0.1", "123", false, 1000);
    s.request = s.session.Resolved({Address("127.0.0.1", 0)}, true, At(0)).send->payload;
    s.session.Sent();
    const Effects effects = s.session.Received(Server, s.Reply(), At(250));
    QVERIFY(effects.reply);
    QCOMPARE(effects.reply->comparison.roundTrip, 0.25);
    // An earlier request's reply is not this one's.
    QCOMPARE(Lines(s.session.Received(Server, MakeReply(earlier, ServerTime::Base2000(150168615),
                                                        ServerTime::Base2000(150168615)),
                                      At(260))).last(),
             Ignored);
}

void TestSession::plainRequest_randomFractionTheReplyMustEcho()
{
    Session session;
    std::vector<std::size_t> drawn;
    session.SetRandomSource([&drawn](std::size_t count) {
        drawn.push_back(count);
        return Nts::Bytes{0xA5, 0x0F, 0x96, 0x3C};
    });
    session.Load();
    session.Ready();
    session.Press("127.0.0.1", "123", false, 1000);
    const ByteString request = session.Resolved({Address("127.0.0.1", 0)}, true, At(0)).send->payload;
    session.Sent();
    // The seconds still read as the tick token; the fraction is the random source's, drawn once.
    QVERIFY(NtpTimestamp::Read(request, Message::TransmitOffset) == (NtpTimestamp{1000, 0xA50F963C}));
    QCOMPARE(drawn, std::vector<std::size_t>{4});

    // A forger who knows the tick but not the fraction is ignored, and the wait goes on.
    const ByteString genuine = MakeReply(request, ServerTime::Base2000(150168615), ServerTime::Base2000(150168615));
    for (const std::uint32_t guess : {0u, 0xA50F963Du, 0x3C960FA5u}) {
        ByteString forged = genuine;
        ReplyBuilder::PutUInt32(forged, Message::OriginateOffset + 4, guess);
        QCOMPARE(Lines(session.Received(Server, forged, At(5))).last(), Ignored);
    }
    QVERIFY(session.WakeAt());
    QVERIFY(session.Received(Server, genuine, At(10)).reply);
}

void TestSession::noRandomBytes_nothingSent()
{
    Session session;
    session.SetRandomSource([](std::size_t) { return Nts::Bytes{}; });
    session.Load();
    session.Ready();
    session.Press("127.0.0.1", "123", false, 1000);
    const Effects effects = session.Resolved({Address("127.0.0.1", 0)}, true, At(0));
    QVERIFY(!effects.send);
    QCOMPARE(Lines(effects), QStringList{"Command1Err:要求に使う乱数を得られません"});
    QCOMPARE(QString::fromStdString(effects.failure->code), QStringLiteral("random"));
    QVERIFY(effects.pressEnded);
    QVERIFY(session.ButtonEnabled());
}

void TestSession::lookup_endsWithinTheTimeout()
{
    Session session;
    session.Load();
    session.Ready();
    QVERIFY(session.Press("slow.example", "123", false, At(0).tick).lookup);
    QCOMPARE(session.WakeAt(), std::optional<std::uint32_t>(At(5000).tick));
    QVERIFY(session.Wake(At(4999)).log.empty());
    const Effects effects = session.Wake(At(5000));
    QCOMPARE(Lines(effects), QStringList{"Command1Err:ホスト「slow.example」が見つかりません(DNSサーバーから応答がありません。"
                                         "5秒以内に名前を解決できませんでした)"});
    QVERIFY(effects.cancelLookup); // its thread is left to finish unseen
    QCOMPARE(QString::fromStdString(effects.failure->code), QStringLiteral("lookup_timeout"));
    QVERIFY(effects.pressEnded);
    QVERIFY(session.ButtonEnabled());
    QVERIFY(!session.WakeAt());
    // Its answer, should it come after all, changes nothing.
    QVERIFY(session.Resolved({Address("127.0.0.1", 0)}, true, At(6000)).log.empty());
}

void TestSession::addresses_eachTriedInTurn_data()
{
    QTest::addColumn<bool>("everyAddress");
    QTest::addColumn<int>("family");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("script"); // sent, wake@MS, reply:ADDRESS@MS, fail@MS
    QTest::addColumn<QStringList>("outcome"); // "send ADDRESS", the ★ and ■ lines, "timeout ADDRESS", "end"

    const int any = int(AddressFamily::Any);
    const QString entry = "■ メッセージを受信しました";
    const QString timeout = "★5秒以内にサーバーからの応答がありませんでした。";
    QTest::newRow("the first answers") << false << any << QStringList{"::1", "127.0.0.1"} << "sent reply:::1@100"
                                       << QStringList{"send ::1", entry, "end"};
    QTest::newRow("no answer from the first: the next, and the timeout only after the last")
        << false << any << QStringList{"::1", "127.0.0.1", "127.0.0.2"} << "sent wake@5000 sent wake@10000 sent wake@15000"
        << QStringList{"send ::1", "★「dual.test」のアドレス::1から応答がないため、127.0.0.1に送信します。",
                       "send 127.0.0.1", "★「dual.test」のアドレス127.0.0.1から応答がないため、127.0.0.2に送信します。",
                       "send 127.0.0.2", timeout, "timeout 127.0.0.2", "end"};
    QTest::newRow("the second answers after the first did not")
        << false << any << QStringList{"::1", "127.0.0.1"} << "sent wake@5000 sent reply:127.0.0.1@5100"
        << QStringList{"send ::1", "★「dual.test」のアドレス::1から応答がないため、127.0.0.1に送信します。",
                       "send 127.0.0.1", entry, "end"};
    QTest::newRow("a late answer from the first is not the second's")
        << false << any << QStringList{"::1", "127.0.0.1"} << "sent wake@5000 sent reply:::1@5100"
        << QStringList{"send ::1", "★「dual.test」のアドレス::1から応答がないため、127.0.0.1に送信します。",
                       "send 127.0.0.1", "ignored"};
    QTest::newRow("a send that fails goes on to the next")
        << false << any << QStringList{"::1", "127.0.0.1"} << "fail@0 sent reply:127.0.0.1@100"
        << QStringList{"send ::1",
                       "★「dual.test」のアドレス::1に送信できないため、127.0.0.1に送信します。"
                       "(dual.test への送信に失敗しました(宛先への経路がありません。ネットワーク接続を確認してください))",
                       "send 127.0.0.1", entry, "end"};
    QTest::newRow("every address, each reported")
        << true << any << QStringList{"::1", "127.0.0.1"} << "sent reply:::1@100 sent wake@5100"
        << QStringList{"send ::1", entry, "send 127.0.0.1", timeout, "timeout 127.0.0.1", "end"};
    QTest::newRow("every address, the first silent")
        << true << any << QStringList{"::1", "127.0.0.1"} << "sent wake@5000 sent reply:127.0.0.1@5100"
        << QStringList{"send ::1", timeout, "timeout ::1", "send 127.0.0.1", entry, "end"};
    QTest::newRow("IPv4 only") << false << int(AddressFamily::IPv4) << QStringList{"::1", "127.0.0.1"}
                               << "sent wake@5000" << QStringList{"send 127.0.0.1", timeout, "timeout 127.0.0.1", "end"};
    QTest::newRow("IPv6 only") << false << int(AddressFamily::IPv6) << QStringList{"::1", "127.0.0.1"}
                               << "sent wake@5000" << QStringList{"send ::1", timeout, "timeout ::1", "end"};
}

void TestSession::addresses_eachTriedInTurn()
{
    QFETCH(bool, everyAddress);
    QFETCH(int, family);
    QFETCH(QStringList, found);
    QFETCH(QString, script);
    QFETCH(QStringList, outcome);
    Session session(SessionOptions{DefaultReplyTimeoutSeconds, AddressFamily(family), everyAddress});
    session.Load();
    session.Ready();
    session.Press("dual.test", "123", false, At(0).tick);
    std::vector<SocketAddress> addresses;
    for (const QString &text : found)
        addresses.push_back(Address(qPrintable(text), 0));

    QStringList seen;
    ByteString request;
    int sends = 0;
    const auto take = [&](const Effects &effects) {
        for (const QString &line : Lines(effects)) {
            if (line == Ignored)
                seen << "ignored";
            else if (line.startsWith(u'★') || line.startsWith(u'■'))
                seen << line;
        }
        if (effects.timedOut)
            seen << "timeout " + QString::fromStdString(effects.timedOut->address->HostText());
        if (effects.send) {
            // Each send after the press's own is announced as that one was, right before it goes.
            if (sends++ > 0 && Lines(effects).value(Lines(effects).size() - 1) != u"Udp1.Send...")
                seen << "unannounced send";
            seen << "send " + QString::fromStdString(effects.send->to.HostText());
            QCOMPARE(effects.send->to.Port(), std::uint16_t(123));
            request = effects.send->payload;
        }
        if (effects.pressEnded)
            seen << "end";
    };
    take(session.Resolved(addresses, true, At(0)));
    for (const QString &event : script.split(u' ')) {
        const QString name = event.section(u'@', 0, 0);
        const int ms = event.section(u'@', 1).toInt();
        if (name == u"sent")
            take(session.Sent());
        else if (name == u"wake")
            take(session.Wake(At(ms)));
        else if (name == u"fail")
            take(session.Failed({FailureKind::NoRoute, {}}, At(ms)));
        else if (name.startsWith(u"reply:"))
            take(session.Received(Address(qPrintable(name.mid(6)), 123),
                                  MakeReply(request, ServerTime::Base2000(150168615), ServerTime::Base2000(150168615),
                                            HexBytes("24020AEC000000000000000000000000")),
                                  At(ms)));
    }
    QCOMPARE(seen, outcome);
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
    record(session.Wake(Instant{1999, {}, 0}));
    record(session.Wake(Instant{2000, {}, 0})); // the second is up: the count since the last line
    record(session.Dropped(0, 5000));     // nothing dropped, nothing said
    record(session.Dropped(7, 5000));
    record(session.Dropped(5, 5100));     // held back, until the run ends
    record(session.DroppedAtEnd(3, 5200));
    record(session.DroppedAtEnd(0, 5300)); // nothing more, nothing said
    QCOMPARE(lines, (QStringList{"★受信が追いつかず、150個のデータグラムを破棄しました。",
                                 "★受信が追いつかず、50個のデータグラムを破棄しました。",
                                 "★受信が追いつかず、7個のデータグラムを破棄しました。",
                                 "★受信が追いつかず、8個のデータグラムを破棄しました。"}));
    QVERIFY(!session.WakeAt());
}

QTEST_APPLESS_MAIN(TestSession)
#include "tst_session.moc"
