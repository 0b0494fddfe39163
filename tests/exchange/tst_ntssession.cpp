#include "exchangetestsupport.h"

#include <support/fakentsreply.h>

#include <exchange/message.h>
#include <exchange/session.h>

#include <nts/aead.h>
#include <nts/reasons.h>

#include <QtTest>

namespace {
const SocketAddress Server = Address("127.0.0.1", 123);
const QString Ignored = QString::fromUtf8("★受信データは送信データへの応答ではありませんので無視します。");

Nts::Bytes Filled(std::size_t size, std::uint8_t value)
{
    return Nts::Bytes(size, value);
}

// 2004-10-03 16:30:15 UTC plus `ms`, with the tick counter at 1000 + `ms`.
Instant At(int ms)
{
    Instant instant;
    instant.tick = std::uint32_t(1000 + ms);
    instant.realtimeNs = (1096821015000 + ms) * std::int64_t(1'000'000);
    instant.utc = Utc(2004, 10, 3, 16, 30, int(15 + ms / 1000), ms % 1000);
    return instant;
}

Nts::SessionKeys Keys()
{
    return {Nts::SessionKey(Filled(32, 0x11)), Nts::SessionKey(Filled(32, 0x22))};
}

Nts::KeyExchangeResult Exchanged(std::size_t cookies = 8, std::size_t cookieSize = 100)
{
    Nts::KeyExchangeResult result;
    result.keys = Keys();
    for (std::size_t i = 0; i < cookies; ++i)
        result.cookies.push_back(Filled(cookieSize, std::uint8_t(0xC0 + i)));
    result.aead = 15;
    result.ntpServer = "nts.example";
    result.ntpPort = 123;
    result.tlsVersion = "TLSv1.3";
    result.elapsedMs = 42;
    result.certificate.subjectCommonName = Nts::PeerText("nts.example");
    result.certificate.issuerCommonName = Nts::PeerText("Test CA\x01");
    result.certificate.notAfter = 1797750000; // 2026-12-20 07:00 UTC: 16:00 in UTC+9
    return result;
}

// A session that has pressed with NTS for nts.example, which resolves to 127.0.0.1.
struct NtsSession {
    Session session;
    int randomCalls = 0;
    Effects pressed;
    Effects resolved;

    explicit NtsSession(SessionOptions options = {})
        : session(options)
    {
        // Each draw of random bytes differs, and is known.
        session.SetRandomSource([this](std::size_t count) { return Filled(count, std::uint8_t(++randomCalls)); });
        session.Load();
        session.Ready();
    }
    Effects Press(int ms = 0)
    {
        pressed = session.Press("nts.example", "123", false, At(ms).tick, true);
        return resolved = session.Resolved({Address("127.0.0.1", 0)}, true, At(ms));
    }
};

// The server's reply to `request` (an NTS request): authentic under the S2C key, with `cookies`.
Nts::Bytes AuthenticReply(const ByteString &request, std::vector<Nts::Bytes> cookies = {Filled(100, 0xEE)})
{
    FakeNtsReply reply;
    reply.header = MakeReply(ByteString(request.begin(), request.begin() + 48), ServerTime::Base2000(150168615),
                             ServerTime::Base2000(150168615), HexBytes("24020AEC000000000000000000000000"));
    // The request's Unique Identifier is its first field.
    const ByteView uid = ByteView(request).subspan(48 + 4, Nts::UniqueIdSize);
    reply.clear.push_back(Nts::EncodeField(Nts::FieldType::UniqueIdentifier, uid));
    reply.encrypted = FakeNtsReply::CookieFields(cookies);
    const Nts::SessionKey s2c(Filled(32, 0x22));
    return reply.Build(Nts::AesSivCmac256(s2c));
}

QStringList Lines(const Effects &effects)
{
    return ::Lines(effects.log);
}
} // namespace

// A check with Network Time Security, from press to verdict: the key exchange
// it asks for, the request with a cookie, and only an authentic reply counts.
class TestNtsSession : public QObject {
    Q_OBJECT

private slots:
    void press_asksForAKeyExchange();
    void keyExchange_linesThenTheAuthenticatedRequest();
    void authenticReply_isTheReply();
    void repeatedReply_itsCookiesTakenOnce();
    void cookiesInHand_noSecondKeyExchange();
    void largeCookies_requestsStayShort_data();
    void largeCookies_requestsStayShort();
    void oversizedCookieInAReply_droppedWithOneLine();
    void tampered_isNotTheReply_data();
    void tampered_isNotTheReply();
    void ntsnKissOfDeath_cookiesGoUnlessAnAuthenticReplyFollows_data();
    void ntsnKissOfDeath_cookiesGoUnlessAnAuthenticReplyFollows();
    void keyExchangeFailure_oneLine();
    void keyExchange_eachAddressInTurn_data();
    void keyExchange_eachAddressInTurn();
    void namedServer_checkedAsATypedHost_data();
    void namedServer_checkedAsATypedHost();
    void keyExchangeThatNeverReports_endsPastItsDeadline();
    void version3_isRefused();
};

void TestNtsSession::press_asksForAKeyExchange()
{
    NtsSession s;
    const Effects effects = s.Press();
    QVERIFY(s.pressed.lookup);
    QVERIFY(!effects.send);
    QVERIFY(effects.keyExchange);
    QCOMPARE(QString::fromStdString(effects.keyExchange->host), QStringLiteral("nts.example"));
    QVERIFY(effects.keyExchange->address == Address("127.0.0.1", 123));
    QCOMPARE(effects.keyExchange->port, std::uint16_t(4460));
    QCOMPARE(effects.keyExchange->deadlineMs, 5000);
    QCOMPARE(s.session.CurrentPhase(), Phase::KeyExchange);
    QVERIFY(!s.session.ButtonEnabled());
}

void TestNtsSession::keyExchange_linesThenTheAuthenticatedRequest()
{
    NtsSession s;
    s.Press();
    const Effects effects = s.session.KeyExchanged(Exchanged(), At(50));
    QCOMPARE(Lines(effects), (QStringList{
        "■ NTS鍵交換が完了しました",
        "\tサーバー = nts.example:4460 (TLSv1.3, 所要時間 42 ms)",
        "\t証明書 = CN=nts.example, 発行者 = CN=Test CA., 有効期限 = 2026/12/20",
        "\tクッキー = 8個",
        "\tAEAD = AEAD_AES_SIV_CMAC_256",
        "\tNTPサーバー = nts.example:123",
    }));
    QVERIFY(effects.send);
    QVERIFY(effects.send->to == Server);
    const ByteString &request = effects.send->payload;
    // The 48 bytes of a version 4 request, then the fields: a Unique Identifier of
    // the random bytes, the oldest cookie, placeholders, the authenticator.
    QCOMPARE(request[0], std::uint8_t(0x23));
    // The transmit timestamp is the first draw of random bytes, all 64 bits: no tick in it to link requests by.
    QVERIFY(NtpTimestamp::Read(request, Message::TransmitOffset) == (NtpTimestamp{0x01010101, 0x01010101}));
    QCOMPARE(Nts::ReadBe16(request, 48), std::uint16_t(Nts::FieldType::UniqueIdentifier));
    QVERIFY(ByteView(request).subspan(52, 32)[0] == 2);
    QCOMPARE(Nts::ReadBe16(request, 84), std::uint16_t(Nts::FieldType::Cookie));
    QCOMPARE(ByteView(request).subspan(88, 100)[0], std::uint8_t(0xC0));
    QCOMPARE(s.session.CookiesFor("nts.example"), std::size_t(7));
    QCOMPARE(s.session.CurrentPhase(), Phase::Sending);
}

void TestNtsSession::authenticReply_isTheReply()
{
    NtsSession s;
    s.Press();
    const ByteString request = s.session.KeyExchanged(Exchanged(), At(50)).send->payload;
    s.session.Sent();
    const Effects effects = s.session.Received(Server, AuthenticReply(request), At(75));
    QVERIFY(effects.reply);
    QVERIFY(effects.reply->nts);
    QCOMPARE(effects.reply->nts->keyExchangeMs, std::optional<std::int64_t>(42));
    QCOMPARE(effects.reply->nts->cookies, std::size_t(8)); // seven in hand, one new
    QCOMPARE(QString::fromStdString(effects.reply->nts->ntpServer), QStringLiteral("nts.example:123"));
    const QStringList lines = Lines(effects);
    QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"\tルート分散 = 0.0秒", "\tNTS = 認証済み", ""}));
    QVERIFY(effects.pressEnded);
    QCOMPARE(s.session.Samples().Size(), std::size_t(1));
}

void TestNtsSession::repeatedReply_itsCookiesTakenOnce()
{
    // Few cookies, so that the jar's limit hides nothing.
    NtsSession s;
    s.Press();
    const ByteString request = s.session.KeyExchanged(Exchanged(2), At(50)).send->payload;
    s.session.Sent();
    QVERIFY(s.session.Received(Server, AuthenticReply(request), At(75)).reply);
    QCOMPARE(s.session.CookiesFor("nts.example"), std::size_t(2)); // one left, one new
    const Effects repeated = s.session.Received(Server, AuthenticReply(request), At(80));
    QVERIFY(repeated.reply && repeated.reply->repeated);
    QCOMPARE(s.session.CookiesFor("nts.example"), std::size_t(2));
}

void TestNtsSession::cookiesInHand_noSecondKeyExchange()
{
    NtsSession s;
    s.Press();
    ByteString request = s.session.KeyExchanged(Exchanged(), At(50)).send->payload;
    s.session.Sent();
    QVERIFY(s.session.Received(Server, AuthenticReply(request), At(75)).reply);

    const Effects again = s.Press(2000);
    QVERIFY(!again.keyExchange);
    QVERIFY(again.send);
    request = again.send->payload;
    // The next cookie in turn, and fresh random bytes.
    QCOMPARE(ByteView(request).subspan(88, 100)[0], std::uint8_t(0xC1));
    s.session.Sent();
    const Effects effects = s.session.Received(Server, AuthenticReply(request), At(2050));
    QVERIFY(effects.reply && effects.reply->nts);
    QVERIFY(!effects.reply->nts->keyExchangeMs); // none this time
}

void TestNtsSession::largeCookies_requestsStayShort_data()
{
    QTest::addColumn<int>("cookieSize");
    QTest::addColumn<int>("placeholders");
    QTest::newRow("100-byte cookies: the seven placeholders wanted") << 100 << 7;
    QTest::newRow("500-byte cookies: one placeholder") << 500 << 1;
    QTest::newRow("1024-byte cookies: none") << 1024 << 0;
}

void TestNtsSession::largeCookies_requestsStayShort()
{
    QFETCH(int, cookieSize);
    QFETCH(int, placeholders);
    NtsSession s;
    s.Press();
    // One cookie in hand, so the request would ask for seven more.
    const ByteString request = s.session.KeyExchanged(Exchanged(1, std::size_t(cookieSize)), At(50)).send->payload;
    QVERIFY2(request.size() <= Nts::MaxRequestSize, qPrintable(QString::number(request.size())));
    const auto fields = Nts::SplitFields(ByteView(request).subspan(48));
    QVERIFY(fields);
    const auto count = std::count_if(fields->begin(), fields->end(), [](const Nts::ExtensionField &field) {
        return field.type == std::uint16_t(Nts::FieldType::CookiePlaceholder);
    });
    QCOMPARE(int(count), placeholders);
}

void TestNtsSession::oversizedCookieInAReply_droppedWithOneLine()
{
    NtsSession s;
    s.Press();
    const ByteString request = s.session.KeyExchanged(Exchanged(), At(50)).send->payload;
    s.session.Sent();
    const Effects effects = s.session.Received(
        Server, AuthenticReply(request, {Filled(Nts::MaxCookieSize + 1, 0xEE), Filled(60000, 0xEF), Filled(100, 0xED)}),
        At(75));
    QVERIFY(effects.reply);
    QCOMPARE(Lines(effects).count("★1024バイトを超えるクッキーを2個捨てました。"), 1);
    // Seven in hand, and only the one that fits joins them.
    QCOMPARE(s.session.CookiesFor("nts.example"), std::size_t(8));
    QCOMPARE(effects.reply->nts->cookies, std::size_t(8));
}

void TestNtsSession::tampered_isNotTheReply_data()
{
    QTest::addColumn<QString>("tamper");
    QTest::addColumn<int>("rejection"); // -1: the originate timestamp's own reason
    QTest::newRow("a bit of the authenticator flipped") << "authenticator" << int(Nts::ReplyRejection::AuthenticationFailed);
    QTest::newRow("a bit of the ciphertext flipped") << "ciphertext" << int(Nts::ReplyRejection::AuthenticationFailed);
    QTest::newRow("a bit of the header flipped") << "header" << int(Nts::ReplyRejection::AuthenticationFailed);
    QTest::newRow("a bit of the Unique Identifier flipped") << "uid" << int(Nts::ReplyRejection::UniqueIdMismatch);
    QTest::newRow("the authenticator stripped") << "strip" << int(Nts::ReplyRejection::AuthenticatorMissing);
    QTest::newRow("a plain reply without NTS") << "plain" << int(Nts::ReplyRejection::NoExtensionFields);
    QTest::newRow("an earlier authentic reply replayed") << "replay" << int(Nts::ReplyRejection::UniqueIdMismatch);
    QTest::newRow("authentic, but other transmit seconds") << "seconds" << -1;
    QTest::newRow("authentic, but another transmit fraction") << "fraction" << -1;
}

void TestNtsSession::tampered_isNotTheReply()
{
    QFETCH(QString, tamper);
    QFETCH(int, rejection);
    NtsSession s;
    s.Press();
    ByteString request = s.session.KeyExchanged(Exchanged(), At(50)).send->payload;
    s.session.Sent();
    Nts::Bytes earlier;
    if (tamper == u"replay") {
        earlier = AuthenticReply(request);
        QVERIFY(s.session.Received(Server, earlier, At(75)).reply);
        request = s.Press(2000).send->payload;
        s.session.Sent();
    }

    Nts::Bytes forged = AuthenticReply(request);
    // Where the authenticator's field starts: after the header and the Unique Identifier's field.
    const std::size_t authenticator = 48 + Nts::EncodeField(Nts::FieldType::UniqueIdentifier, Filled(32, 0)).size();
    QCOMPARE(Nts::ReadBe16(forged, authenticator), std::uint16_t(Nts::FieldType::Authenticator));
    if (tamper == u"authenticator")
        forged[authenticator + 4 + 4 + 16 + 3] ^= 0x01; // within the tag
    else if (tamper == u"ciphertext")
        forged.back() ^= 0x80;
    else if (tamper == u"header")
        forged[Message::StratumOffset] ^= 0x04;
    else if (tamper == u"uid")
        forged[48 + 4 + 5] ^= 0x10;
    else if (tamper == u"strip")
        forged.resize(authenticator);
    else if (tamper == u"plain")
        forged.resize(48);
    else if (tamper == u"replay")
        forged = earlier;
    else if (tamper == u"seconds" || tamper == u"fraction") {
        // A genuine reply whose originate timestamp is not the request's: sealed so, as a server would.
        ByteString other = request;
        ReplyBuilder::PutUInt32(other, Message::TransmitOffset + (tamper == u"fraction" ? 4 : 0), 77);
        forged = AuthenticReply(other);
    }

    const Effects effects = s.session.Received(Server, forged, At(2100));
    const QString reason = rejection >= 0
        ? QString::fromStdString(Nts::Reason(Nts::ReplyRejection(rejection)))
        : QStringLiteral("発信タイムスタンプが要求のものではありません");
    QCOMPARE(Lines(effects), (QStringList{"Udp1_Received:From 127.0.0.1:123",
                                          "★NTSで認証できない応答のため無視します。(" + reason + ")"}));
    QVERIFY(!effects.reply);
    // No verdict, and the wait goes on: the genuine reply still counts.
    QVERIFY(s.session.WakeAt());
    QVERIFY(s.session.Samples().Size() == (tamper == u"replay" ? 1u : 0u));
    QVERIFY(s.session.Received(Server, AuthenticReply(request), At(2200)).reply);
}

void TestNtsSession::ntsnKissOfDeath_cookiesGoUnlessAnAuthenticReplyFollows_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("keyExchangeAgain");
    QTest::newRow("the timeout: the server lost our key") << "timeout" << true;
    QTest::newRow("another press before the timeout") << "press" << true;
    QTest::newRow("an authentic reply: the NTSN was forged") << "reply" << false;
}

void TestNtsSession::ntsnKissOfDeath_cookiesGoUnlessAnAuthenticReplyFollows()
{
    QFETCH(QString, then);
    QFETCH(bool, keyExchangeAgain);
    NtsSession s;
    s.Press();
    const ByteString request = s.session.KeyExchanged(Exchanged(), At(50)).send->payload;
    s.session.Sent();
    Nts::Bytes nak = MakeReply(ByteString(request.begin(), request.begin() + 48), ServerTime::Base2000(150168615),
                               ServerTime::Base2000(150168615), HexBytes("24000AEC00000000000000004E54534E"));
    Nts::Append(nak, Nts::EncodeField(Nts::FieldType::UniqueIdentifier, ByteView(request).subspan(52, 32)));
    const Effects effects = s.session.Received(Server, nak, At(75));
    QCOMPARE(Lines(effects).last(), "★NTSで認証できない応答のため無視します。("
                                        + QString::fromStdString(Nts::Reason(Nts::ReplyRejection::NtsNak)) + ")");
    QVERIFY(!effects.reply);
    // Nothing is forgotten yet: the genuine reply may still come.
    QCOMPARE(s.session.CookiesFor("nts.example"), std::size_t(7));

    if (then == u"timeout") {
        s.session.Wake(At(5050));
        QCOMPARE(s.session.CookiesFor("nts.example"), std::size_t(0));
    } else if (then == u"reply") {
        const Effects replied = s.session.Received(Server, AuthenticReply(request), At(80));
        QVERIFY(replied.reply && replied.reply->nts);
        // The key exchange in use, as it was.
        const NtsSummary &summary = *replied.reply->nts;
        QCOMPARE(summary.cookies, std::size_t(8));
        QCOMPARE(summary.keyExchangeMs, std::optional<std::int64_t>(42));
        QCOMPARE(QString::fromStdString(summary.ntpServer), QStringLiteral("nts.example:123"));
        QCOMPARE(summary.certificate.notAfter, std::int64_t(1797750000));
        QVERIFY(replied.pressEnded);
    }
    QCOMPARE(bool(s.Press(6000).keyExchange), keyExchangeAgain);
}

void TestNtsSession::keyExchange_eachAddressInTurn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason"); // empty: the press fails at the first address
    using Kind = Nts::KeyExchangeFailureKind;
    QTest::newRow("refused") << int(Kind::Refused) << "接続を拒否されました";
    QTest::newRow("no route") << int(Kind::NoRoute) << "サーバーへの経路がありません";
    QTest::newRow("silent") << int(Kind::Timeout) << "時間内に応答がありません";
    // The server answered: another of its addresses would show the same certificate.
    QTest::newRow("untrusted certificate") << int(Kind::CertificateUntrusted) << "";
}

void TestNtsSession::keyExchange_eachAddressInTurn()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    NtsSession s;
    s.session.Press("nts.example", "123", false, At(0).tick, true);
    Effects effects = s.session.Resolved({Address("::1", 0), Address("127.0.0.1", 0)}, true, At(0));
    QVERIFY(effects.keyExchange && effects.keyExchange->address == Address("::1", 123));
    effects = s.session.KeyExchanged(Nts::KeyExchangeFailure{Nts::KeyExchangeFailureKind(kind), {}, 0}, At(10));
    if (reason.isEmpty()) {
        QVERIFY(effects.failure && !effects.keyExchange);
        return;
    }
    QCOMPARE(Lines(effects), QStringList{"★「nts.example」のアドレス::1と鍵交換できないため(" + reason
                                         + ")、127.0.0.1で鍵交換します。"});
    QVERIFY(!effects.failure);
    QVERIFY(effects.keyExchange && effects.keyExchange->address == Address("127.0.0.1", 123));

    // Without a server record, the time comes from the address that gave the cookies, and from it alone.
    effects = s.session.KeyExchanged(Exchanged(), At(20));
    QVERIFY(effects.send && effects.send->to == Address("127.0.0.1", 123));
    s.session.Sent();
    effects = s.session.Wake(At(20 + 5000));
    QVERIFY(effects.timedOut);
    QVERIFY(!effects.send);
    QVERIFY(effects.pressEnded);
}

void TestNtsSession::namedServer_checkedAsATypedHost_data()
{
    QTest::addColumn<QString>("record"); // the key exchange's NTPv4 Server
    QTest::addColumn<QString>("resolvesTo"); // what a lookup of it gives; empty: none is asked for
    QTest::addColumn<double>("repeatSeconds");
    QTest::addColumn<QString>("code"); // empty: the request goes there
    QTest::newRow("0.0.0.0") << "0.0.0.0" << "" << 0.0 << "unspecified_address";
    QTest::newRow("::") << "::" << "" << 0.0 << "unspecified_address";
    QTest::newRow("0, which reads as 0.0.0.0") << "0" << "" << 0.0 << "unspecified_address";
    QTest::newRow("192.0.2.1 once") << "192.0.2.1" << "" << 0.0 << "";
    QTest::newRow("192.0.2.1 every 15 s") << "192.0.2.1" << "" << 15.0 << "";
    QTest::newRow("192.0.2.1 every 0.1 s") << "192.0.2.1" << "" << 0.1 << "interval_too_short";
    QTest::newRow("a name for 192.0.2.1 every 0.1 s") << "ntp.example" << "192.0.2.1" << 0.1 << "interval_too_short";
    QTest::newRow("10.0.0.1, one's own, every 0.1 s") << "10.0.0.1" << "" << 0.1 << "";
}

void TestNtsSession::namedServer_checkedAsATypedHost()
{
    QFETCH(QString, record);
    QFETCH(QString, resolvesTo);
    QFETCH(double, repeatSeconds);
    QFETCH(QString, code);
    SessionOptions options;
    options.repeatSeconds = repeatSeconds;
    NtsSession s(options);
    s.Press();
    Nts::KeyExchangeResult result = Exchanged();
    result.ntpServer = record.toStdString();
    Effects effects = s.session.KeyExchanged(std::move(result), At(50));
    QCOMPARE(bool(effects.lookup), !resolvesTo.isEmpty());
    if (effects.lookup)
        effects = s.session.Resolved({Address(qPrintable(resolvesTo), 0)}, true, At(60));
    if (code.isEmpty()) {
        QVERIFY(effects.send);
        QCOMPARE(QString::fromStdString(effects.send->to.HostText()), resolvesTo.isEmpty() ? record : resolvesTo);
        // A send that fails names the server it went to, not the key exchange's.
        const Effects failed = s.session.Failed(Failure{FailureKind::NoRoute, {}}, At(70));
        QVERIFY2(QString::fromStdString(failed.failure->message).contains(record), qPrintable(Lines(failed).join(u'|')));
        return;
    }
    QVERIFY(!effects.send);
    QVERIFY(effects.failure);
    QCOMPARE(QString::fromStdString(effects.failure->code), code);
    QVERIFY2(QString::fromStdString(effects.failure->message).contains(record), qPrintable(Lines(effects).join(u'|')));
    QVERIFY(effects.pressEnded);
}

void TestNtsSession::keyExchangeFailure_oneLine()
{
    NtsSession s;
    s.Press();
    const Effects effects = s.session.KeyExchanged(Nts::KeyExchangeFailure{Nts::KeyExchangeFailureKind::Refused, {}, 0},
                                                   At(50));
    QCOMPARE(Lines(effects), QStringList{"Command1Err:NTS鍵交換に失敗しました(接続を拒否されました)"});
    QCOMPARE(QString::fromStdString(effects.failure->code), QStringLiteral("nts_refused"));
    QVERIFY(effects.pressEnded);
    QVERIFY(!effects.send);
    QVERIFY(s.session.ButtonEnabled());
}

void TestNtsSession::keyExchangeThatNeverReports_endsPastItsDeadline()
{
    NtsSession s;
    s.Press();
    QCOMPARE(s.session.WakeAt(), std::optional<std::uint32_t>(At(6000).tick));
    QVERIFY(s.session.Wake(At(5999)).log.empty());
    const Effects effects = s.session.Wake(At(6000));
    QCOMPARE(Lines(effects), QStringList{"Command1Err:NTS鍵交換に失敗しました(時間内に応答がありません)"});
    QVERIFY(effects.cancelKeyExchange);
    QCOMPARE(QString::fromStdString(effects.failure->code), QStringLiteral("nts_timeout"));
    QVERIFY(s.session.ButtonEnabled());
    // Its outcome, should it come after all, changes nothing.
    QVERIFY(s.session.KeyExchanged(Exchanged(), At(6100)).log.empty());
}

void TestNtsSession::version3_isRefused()
{
    Session session;
    session.Load();
    session.Ready();
    const Effects effects = session.Press("nts.example", "123", true, 1000, true);
    QCOMPARE(Lines(effects), (QStringList{"Udp1.Send...", "Command1Err:NTSはバージョン4の要求でのみ使えます。"
                                                          "「バージョン3」のチェックを外してください"}));
    QVERIFY(!effects.lookup);
    QCOMPARE(QString::fromStdString(effects.failure->code), QStringLiteral("invalid_input"));
}

QTEST_APPLESS_MAIN(TestNtsSession)
#include "tst_ntssession.moc"
