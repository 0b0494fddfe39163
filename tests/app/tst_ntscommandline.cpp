#include "commandrun.h"

#include <support/chronyquery.h>
#include <support/netns.h>
#include <support/ntskeserver.h>
#include <support/realpeer.h>
#include <support/systemfiles.h>
#include <support/testpki.h>
#include <support/udpproxy.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

// The command line with --nts end to end: against chronyd and ntpsec's ntpd
// serving NTS on ports 4460 and 123 of a namespace's loopback, beside
// chronyd's own NTS client; through a proxy that tampers with the replies;
// and against key-exchange servers that fail in each way.
class TestNtsCommandLine : public QObject {
    Q_OBJECT

public:
    enum class Attack {
        AuthenticatorBit, CiphertextBit, HeaderBit, UniqueIdBit, AuthenticatorStripped, PlainReply, Replay, NtsNak,
    };
    enum class KeFault { Untrusted, WrongName, Expired, TrustFileMissing, Tls12Only, Silent, Closed, OtherAlpn, Warning };

private slots:
    void initTestCase();
    void realServer_agreesWithChronydAndReusesCookies_data();
    void realServer_agreesWithChronydAndReusesCookies();
    void attack_givesNoVerdict_data();
    void attack_givesNoVerdict();
    void requests_linkNothingAcrossProcesses();
    void forgedNtsnBeforeEveryReply_oneKeyExchange();
    void namedPublicServer_notAskedFasterThanATypedOne();
    void dualStackName_keyExchangeFallsBackToTheServedAddress();
    void twoServersBehindOneName_cookiesGoOnlyToTheirServer();
    void keyExchangeFailure_oneLineAndItsCode_data();
    void keyExchangeFailure_oneLineAndItsCode();
    void plugin_keyExchangeFailureIsCritical();

private:
    // chronyd's or ntpsec's NTS with the test's certificate; `ntpServer` named by chronyd's key exchange.
    NtsServing Serving(const QString &ntpServer = {}) const;

    std::unique_ptr<TestPki> pki;
    TestPki::Issued good;
};
Q_DECLARE_METATYPE(TestNtsCommandLine::Attack)
Q_DECLARE_METATYPE(TestNtsCommandLine::KeFault)

namespace {
// Both clients measure this machine's own clock.
constexpr double AgreementSeconds = 100e-6;
const QString KeyExchangeLine = QStringLiteral("■ NTS鍵交換が完了しました");
const QString AuthenticatedLine = QStringLiteral("\tNTS = 認証済み");
const QString ReceivedLine = QStringLiteral("■ メッセージを受信しました");
const QString TimeoutLine = QStringLiteral("★1秒以内にサーバーからの応答がありませんでした。");
const QString ProxyAddress = QStringLiteral("127.0.0.2");

// A query by name over IPv4, where the test's servers listen.
QStringList NtsQuery(const QString &caFile)
{
    return {QStringLiteral("localhost"), QStringLiteral("-4"), QStringLiteral("--nts"), QStringLiteral("--nts-ca"),
            caFile};
}

// A key-exchange server on 127.0.0.1 with this certificate, otherwise as set.
NtsKeServer::Options KeServing(const TestPki::Issued &certificate)
{
    NtsKeServer::Options options;
    options.certificateFile = certificate.certificateFile;
    options.keyFile = certificate.keyFile;
    return options;
}

// Where an extension field of `type` begins in an NTP datagram, and its length; none when absent.
std::optional<std::pair<int, int>> FieldOf(const QByteArray &datagram, quint16 type)
{
    const auto be16 = [&datagram](int at) { return quint16(quint8(datagram[at]) << 8 | quint8(datagram[at + 1])); };
    for (int at = 48; at + 4 <= datagram.size();) {
        const int length = be16(at + 2);
        if (be16(at) == type)
            return std::pair{at, length};
        if (length < 4)
            break;
        at += length;
    }
    return std::nullopt;
}

constexpr quint16 UniqueIdentifierField = 0x0104;
constexpr quint16 CookieField = 0x0204;
constexpr quint16 AuthenticatorField = 0x0404;
constexpr int SivTagSize = 16;

// Where the authenticator's ciphertext begins: after its two lengths and the nonce, padded to a word.
int CiphertextAt(const QByteArray &datagram, int authenticatorAt)
{
    const int nonceLength = quint8(datagram[authenticatorAt + 4]) << 8 | quint8(datagram[authenticatorAt + 5]);
    return authenticatorAt + 8 + (nonceLength + 3) / 4 * 4;
}

// The bytes of the log's hex dumps, as one hex string.
QByteArray DumpedHex(const QStringList &lines)
{
    static const QRegularExpression dumpLine(QStringLiteral("^((?:[0-9A-F]{2} )+)"));
    QByteArray hex;
    for (const QString &line : lines) {
        if (const QRegularExpressionMatch match = dumpLine.match(line); match.hasMatch())
            hex += match.captured(1).remove(u' ').toLatin1();
    }
    return hex;
}

// Whether any output holds a cookie the client sent, in hex or Base64.
QString CookieShown(const QList<QByteArray> &requests, const QStringList &out, const QStringList &err)
{
    const QByteArray dumped = DumpedHex(out);
    const QByteArray text = (out + err).join(u'\n').toUtf8();
    for (const QByteArray &request : requests) {
        const auto field = FieldOf(request, CookieField);
        if (!field)
            continue;
        const QByteArray cookie = request.mid(field->first + 4, field->second - 4);
        if (dumped.contains(cookie.toHex().toUpper()) || text.contains(cookie.toHex())
            || text.contains(cookie.toHex().toUpper()) || text.contains(cookie.toBase64()))
            return QString::fromLatin1(cookie.toHex());
    }
    return {};
}

QByteArray Flipped(QByteArray datagram, int at)
{
    datagram[at] = char(datagram[at] ^ 0x01);
    return datagram;
}

// An NTS NAK (RFC 8915 section 5.7): a Kiss-o'-Death NTSN echoing the
// request's Unique Identifier, without an authenticator.
QByteArray NtsNak(const QByteArray &request)
{
    QByteArray nak(48, '\0');
    nak[0] = char(0xE4); // leap 3, version 4, mode 4
    nak.replace(12, 4, "NTSN");
    nak.replace(24, 8, request.mid(40, 8)); // originate: the request's transmit timestamp
    if (const auto id = FieldOf(request, UniqueIdentifierField))
        nak += request.mid(id->first, id->second);
    return nak;
}

// What the proxy hands the client instead of each genuine reply.
UdpProxy::Answerer Tampering(TestNtsCommandLine::Attack attack)
{
    using Attack = TestNtsCommandLine::Attack;
    auto first = std::make_shared<QByteArray>();
    return [attack, first](const QByteArray &request, const QByteArray &reply, int serial) -> QList<QByteArray> {
        const auto authenticator = FieldOf(reply, AuthenticatorField);
        const auto uniqueId = FieldOf(reply, UniqueIdentifierField);
        if (!authenticator || !uniqueId)
            return {reply};
        switch (attack) {
        case Attack::AuthenticatorBit: // the SIV tag, which authenticates
            return {Flipped(reply, CiphertextAt(reply, authenticator->first))};
        case Attack::CiphertextBit: // the encrypted fresh cookies behind the tag
            return {Flipped(reply, CiphertextAt(reply, authenticator->first) + SivTagSize)};
        case Attack::HeaderBit: // the transmit timestamp one second off
            return {Flipped(reply, 43)};
        case Attack::UniqueIdBit:
            return {Flipped(reply, uniqueId->first + 4)};
        case Attack::AuthenticatorStripped:
            return {reply.left(authenticator->first)};
        case Attack::PlainReply:
            return {reply.left(48)};
        case Attack::Replay:
            if (serial == 0)
                *first = reply;
            return {*first};
        case Attack::NtsNak:
            return {serial == 0 ? NtsNak(request) : reply};
        }
        return {reply};
    };
}
} // namespace

void TestNtsCommandLine::initTestCase()
{
    if (!QFileInfo(QStringLiteral(SNTPCLIENT_BINARY)).isExecutable())
        QFAIL(SNTPCLIENT_BINARY " was not built");
    pki = std::make_unique<TestPki>();
    QString error;
    QVERIFY2(pki->Usable(&error), qPrintable(error));
    good = pki->Issue(QStringLiteral("server"), {});
}

NtsServing TestNtsCommandLine::Serving(const QString &ntpServer) const
{
    NtsServing nts;
    nts.certificateFile = good.certificateFile;
    nts.keyFile = good.keyFile;
    nts.ntpServer = ntpServer;
    return nts;
}

void TestNtsCommandLine::realServer_agreesWithChronydAndReusesCookies_data()
{
    AddNtsPeerRows();
}

void TestNtsCommandLine::realServer_agreesWithChronydAndReusesCookies()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(NtsPeer, peer);
    ChronyServer chrony;
    NtpsecServer ntpsec;
    if (const QString error = StartNtsPeer(peer, Serving(), chrony, ntpsec); !error.isEmpty())
        SKIP_OR_FAIL(Required(peer), error);
    const QStringList nts = NtsQuery(pki->CaFile());

    // Four requests: the first after a key exchange, the others with its cookies.
    const Run json = RunCommandLine(nts + QStringList{"-n", "4", "-i", "0.2", "-j"});
    QVERIFY2(json.status == 0, qPrintable(Describe(json)));
    const QList<QJsonObject> replies = JsonLines(json);
    QCOMPARE(replies.size(), 4);
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(23 * 3600); // TestPki's default validity
    for (qsizetype i = 0; i < replies.size(); ++i) {
        const QJsonObject summary = replies[i].value(QStringLiteral("nts")).toObject();
        QStringList keys = summary.keys();
        keys.sort();
        // Nothing beside these: no key and no cookie reaches the output.
        QCOMPARE(keys, (QStringList{"aead", "authenticated", "certificate", "cookies", "ke_ms", "ntp_server"}));
        QCOMPARE(summary.value(QStringLiteral("authenticated")), QJsonValue(true));
        QCOMPARE(summary.value(QStringLiteral("ke_ms")).isDouble(), i == 0);
        QCOMPARE(summary.value(QStringLiteral("ke_ms")).isNull(), i > 0);
        QVERIFY(summary.value(QStringLiteral("cookies")).toInt() >= 1);
        QCOMPARE(summary.value(QStringLiteral("aead")).toString(), QStringLiteral("AEAD_AES_SIV_CMAC_256"));
        QCOMPARE(summary.value(QStringLiteral("ntp_server")).toString(), QStringLiteral("localhost:123"));
        const QJsonObject certificate = summary.value(QStringLiteral("certificate")).toObject();
        QCOMPARE(certificate.value(QStringLiteral("subject")).toString(), QStringLiteral("localhost"));
        QCOMPARE(certificate.value(QStringLiteral("issuer")).toString(), pki->CaCommonName());
        const QDateTime notAfter =
            QDateTime::fromString(certificate.value(QStringLiteral("not_after")).toString(), Qt::ISODate);
        QVERIFY2(notAfter.isValid() && std::abs(notAfter.secsTo(expiry)) < 600,
                 qPrintable(certificate.value(QStringLiteral("not_after")).toString()));
    }

    // The sample with the shortest round trip, as an NTP client filters, against chronyd's own NTS client.
    const QJsonObject best = *std::min_element(replies.begin(), replies.end(), [](const auto &a, const auto &b) {
        return a.value(QStringLiteral("round_trip")).toDouble() < b.value(QStringLiteral("round_trip")).toDouble();
    });
    const double ours = best.value(QStringLiteral("offset")).toDouble();
    QString said;
    const std::optional<double> theirs = ChronydNtsOffset(QStringLiteral("127.0.0.1"), pki->CaFile(), &said);
    QVERIFY2(theirs, qPrintable(said));
    qInfo("authenticated offsets: ours %+.1f us (round trip %.1f us), chronyd -Q %+.1f us", ours * 1e6,
          best.value(QStringLiteral("round_trip")).toDouble() * 1e6, *theirs * 1e6);
    QVERIFY2(std::abs(ours - *theirs) < AgreementSeconds, qPrintable(said));
    QVERIFY(std::abs(ours) < AgreementSeconds);
    QVERIFY2(std::abs(*theirs) < AgreementSeconds, qPrintable(said));

    // The log: one key exchange for three authenticated replies, before anything is sent.
    const Run text = RunCommandLine(nts + QStringList{"-n", "3", "-i", "0.2", "--log"});
    QVERIFY2(text.status == 0, qPrintable(Describe(text)));
    QCOMPARE(text.out.count(KeyExchangeLine), 1);
    QCOMPARE(text.out.count(AuthenticatedLine), 3);
    const qsizetype exchanged = text.out.indexOf(KeyExchangeLine);
    QVERIFY2(exchanged >= 0 && exchanged < text.out.indexOf(QStringLiteral("Udp1_Sent")), qPrintable(Describe(text)));
    QVERIFY2(text.out.value(exchanged + 1).startsWith(QStringLiteral("\tサーバー = localhost:4460 (TLSv1.3, 所要時間 ")),
             qPrintable(Describe(text)));

    // As a monitoring plugin, its performance data says the reply was authenticated.
    const Run plugin = RunCommandLine(nts + QStringList{"-w", "1", "-c", "2"});
    QVERIFY2(plugin.status == 0 && plugin.out.size() == 1, qPrintable(Describe(plugin)));
    QVERIFY2(plugin.out.first().startsWith(QStringLiteral("NTP OK: Offset ")) && plugin.out.first().endsWith(" nts=1"),
             qPrintable(Describe(plugin)));
}

void TestNtsCommandLine::attack_givesNoVerdict_data()
{
    QTest::addColumn<Attack>("attack");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("keyExchanges");
    const QString forged = QStringLiteral("応答の認証に失敗しました");
    const QString notOurs = QStringLiteral("応答の識別子が要求と一致しません");
    QTest::newRow("a bit of the authenticator's tag") << Attack::AuthenticatorBit << 1 << forged << 1;
    QTest::newRow("a bit of the ciphertext") << Attack::CiphertextBit << 1 << forged << 1;
    QTest::newRow("a bit of the header's transmit time") << Attack::HeaderBit << 1 << forged << 1;
    QTest::newRow("a bit of the unique identifier") << Attack::UniqueIdBit << 1 << notOurs << 1;
    QTest::newRow("authenticator stripped") << Attack::AuthenticatorStripped << 1
                                            << QStringLiteral("応答に認証子がありません") << 1;
    QTest::newRow("plain unauthenticated reply") << Attack::PlainReply << 1
                                                 << QStringLiteral("応答にNTSの拡張フィールドがありません") << 1;
    // The first request is answered genuinely, the second with that answer again.
    QTest::newRow("an earlier authentic reply replayed") << Attack::Replay << 2 << notOurs << 1;
    // The first is refused with NTSN; the second exchanges keys anew and is answered.
    QTest::newRow("NTSN Kiss-o'-Death") << Attack::NtsNak << 2
                                        << QStringLiteral("サーバーがクッキーを受け付けませんでした(NTSN)") << 2;
}

void TestNtsCommandLine::attack_givesNoVerdict()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(Attack, attack);
    QFETCH(int, requests);
    QFETCH(QString, reason);
    QFETCH(int, keyExchanges);
    // chronyd's key exchange sends its clients to the proxy.
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error, {.address = QHostAddress::LocalHost, .port = 123},
                      Serving(ProxyAddress)))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    QString cookieShown;
    const auto throughProxy = [&](const QStringList &extra) {
        UdpProxy proxy;
        proxy.Answer = Tampering(attack);
        Run run;
        if (proxy.Start(QHostAddress(ProxyAddress), 123, QHostAddress::LocalHost, 123, &error))
            run = RunCommandLine(NtsQuery(pki->CaFile())
                       + QStringList{"-n", QString::number(requests), "-i", "0.2", "-t", "1"} + extra);
        // The cookies went out in the clear, as they must; no output may show one.
        if (cookieShown.isEmpty())
            cookieShown = CookieShown(proxy.requests, run.out, run.err);
        return run;
    };
    const int genuine = requests - 1;

    const Run text = throughProxy({QStringLiteral("--log")});
    QVERIFY2(text.status == 1, qPrintable(Describe(text) + error));
    const QString ignored = QStringLiteral("★NTSで認証できない応答のため無視します。(%1)").arg(reason);
    QVERIFY2(text.out.count(ignored) == 1, qPrintable(Describe(text)));
    // The tampered datagram gives no verdict; only the timeout follows it.
    const qsizetype at = text.out.indexOf(ignored);
    QVERIFY2(text.out.value(at + 1) == TimeoutLine, qPrintable(Describe(text)));
    QCOMPARE(text.out.count(TimeoutLine), 1);
    QCOMPARE(text.out.count(ReceivedLine), genuine);
    QCOMPARE(text.out.count(AuthenticatedLine), genuine);
    QCOMPARE(text.out.count(KeyExchangeLine), keyExchanges);

    const Run json = throughProxy({QStringLiteral("-j")});
    QVERIFY2(json.status == 1, qPrintable(Describe(json)));
    const QList<QJsonObject> objects = JsonLines(json);
    QCOMPARE(objects.size(), requests);
    const qsizetype failed = attack == Attack::Replay ? 1 : 0;
    QCOMPARE(objects[failed].value(QStringLiteral("error")).toString(), QStringLiteral("timeout"));
    QVERIFY(objects[failed].value(QStringLiteral("nts")).isNull());
    if (genuine > 0) {
        const QJsonObject summary = objects[1 - failed].value(QStringLiteral("nts")).toObject();
        QCOMPARE(summary.value(QStringLiteral("authenticated")), QJsonValue(true));
        QCOMPARE(summary.value(QStringLiteral("ntp_server")).toString(), QStringLiteral("127.0.0.2:123"));
        // The first request's key exchange, or after NTSN the new one.
        QVERIFY(summary.value(QStringLiteral("ke_ms")).isDouble());
    }
    QVERIFY2(cookieShown.isEmpty(), qPrintable(QStringLiteral("a cookie reached the output: ") + cookieShown));
}

void TestNtsCommandLine::namedPublicServer_notAskedFasterThanATypedOne()
{
    // No routes here: should anything go to 192.0.2.1, it goes nowhere.
    NETNS_RUN_INSIDE(Netns::Options{});
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error, {.address = QHostAddress::LocalHost, .port = 123}, Serving(QStringLiteral("192.0.2.1"))))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    const Run run = RunCommandLine(NtsQuery(pki->CaFile()) + QStringList{"-n", "3", "-i", "0.1", "-j", "-v"});
    QVERIFY2(run.status == 1, qPrintable(Describe(run)));
    const QList<QJsonObject> objects = JsonLines(run);
    QCOMPARE(objects.size(), 3);
    for (const QJsonObject &object : objects) {
        QCOMPARE(object.value(QStringLiteral("error")).toString(), QStringLiteral("interval_too_short"));
        QVERIFY2(object.value(QStringLiteral("message")).toString().contains(u"192.0.2.1"), qPrintable(Describe(run)));
    }
    QVERIFY2(!run.err.contains(QStringLiteral("Udp1_Sent")), qPrintable(Describe(run)));
}

void TestNtsCommandLine::dualStackName_keyExchangeFallsBackToTheServedAddress()
{
    // This namespace's hosts file is the test's own; its loopback carries all of it.
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QTemporaryFile hosts;
    QVERIFY2(SystemFiles::BindOver("/etc/hosts", SystemFiles::HostsNaming("dual.test", {"::1", "127.0.0.1"}), hosts),
             std::strerror(errno));
    // The resolver sorts the addresses (RFC 6724): chronyd serves the one it puts last, in that family only.
    const QStringList order = SystemFiles::ResolvedAddresses("dual.test");
    QCOMPARE(order.size(), 2);
    const TestPki::Issued named =
        pki->Issue(QStringLiteral("dual"), {.commonName = QStringLiteral("dual.test"),
                                            .dnsNames = {QStringLiteral("dual.test")}, .ipAddresses = {}});
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error, {.address = QHostAddress(order.last()), .port = 123, .ownFamilyOnly = true},
                      NtsServing{named.certificateFile, named.keyFile, 4460, {}}))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    const QStringList query{QStringLiteral("dual.test"), QStringLiteral("--nts"), QStringLiteral("--nts-ca"),
                            pki->CaFile()};

    const Run text = RunCommandLine(query + QStringList{"--log"});
    QVERIFY2(text.status == 0, qPrintable(Describe(text)));
    const QString fallback = QStringLiteral("★「dual.test」のアドレス%1と鍵交換できないため(").arg(order.first());
    const QStringList fallbacks = text.out.filter(fallback);
    QVERIFY2(fallbacks.size() == 1 && fallbacks.first().startsWith(fallback)
                 && fallbacks.first().endsWith(QStringLiteral("、%1で鍵交換します。").arg(order.last())),
             qPrintable(Describe(text)));
    QCOMPARE(text.out.count(KeyExchangeLine), 1);
    QCOMPARE(text.out.count(AuthenticatedLine), 1);

    // The NTP request goes to the address whose key exchange gave the cookies.
    const Run json = RunCommandLine(query + QStringList{"-j"});
    QVERIFY2(json.status == 0, qPrintable(Describe(json)));
    const QList<QJsonObject> replies = JsonLines(json);
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies[0].value(QStringLiteral("address")).toString(), order.last());
    QVERIFY2(replies[0].value(QStringLiteral("nts")).toObject().value(QStringLiteral("authenticated")).toBool(),
             qPrintable(Describe(json)));
}

void TestNtsCommandLine::twoServersBehindOneName_cookiesGoOnlyToTheirServer()
{
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QTemporaryFile hosts;
    QVERIFY2(SystemFiles::BindOver("/etc/hosts", SystemFiles::HostsNaming("two.test", {"::1", "127.0.0.1"}), hosts),
             std::strerror(errno));
    const QStringList order = SystemFiles::ResolvedAddresses("two.test");
    QCOMPARE(order.size(), 2);
    const TestPki::Issued named =
        pki->Issue(QStringLiteral("two"), {.commonName = QStringLiteral("two.test"),
                                           .dnsNames = {QStringLiteral("two.test")}, .ipAddresses = {}});
    // The first address exchanges keys and names no NTP server, yet serves no time;
    // chronyd on the other, with keys of its own, would refuse its cookies.
    NtsKeServer::Options first = KeServing(named);
    first.port = 4460;
    first.ipv6 = QHostAddress(order.first()).protocol() == QAbstractSocket::IPv6Protocol;
    first.response = QByteArray::fromHex("800100020000" "00040002000f") + QByteArray::fromHex("00050064")
        + QByteArray(100, 'a') + QByteArray::fromHex("00050064") + QByteArray(100, 'b') + QByteArray::fromHex("80000000");
    NtsKeServer keyExchangeOnly;
    QString error;
    QVERIFY2(keyExchangeOnly.Start(first, &error), qPrintable(error));
    ChronyServer other;
    if (!other.Start(&error, {.address = QHostAddress(order.last()), .port = 123, .ownFamilyOnly = true},
                     NtsServing{named.certificateFile, named.keyFile, 4460, {}}))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    const QStringList query{QStringLiteral("two.test"), QStringLiteral("--nts"), QStringLiteral("--nts-ca"),
                            pki->CaFile(), QStringLiteral("-t"), QStringLiteral("1")};

    const Run text = RunCommandLine(query + QStringList{"--log"});
    QVERIFY2(text.status == 1, qPrintable(Describe(text)));
    QCOMPARE(text.out.count(KeyExchangeLine), 1);
    // Nothing reached the other server, so nothing came back from it: no NTSN, no reply.
    QVERIFY2(text.out.filter(QStringLiteral("Udp1_Received")).isEmpty(), qPrintable(Describe(text)));
    QVERIFY2(text.out.filter(QStringLiteral("NTSN")).isEmpty(), qPrintable(Describe(text)));

    const Run json = RunCommandLine(query + QStringList{"-j"});
    QVERIFY2(json.status == 1, qPrintable(Describe(json)));
    const QList<QJsonObject> objects = JsonLines(json);
    QCOMPARE(objects.size(), 1);
    QVERIFY2(!objects[0].value(QStringLiteral("error")).toString().isEmpty(), qPrintable(Describe(json)));
    QCOMPARE(objects[0].value(QStringLiteral("address")).toString(), order.first());
}

void TestNtsCommandLine::forgedNtsnBeforeEveryReply_oneKeyExchange()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error, {.address = QHostAddress::LocalHost, .port = 123}, Serving(ProxyAddress)))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    // An on-path sender who copies each request's identifier into an NTSN that beats the genuine reply.
    UdpProxy proxy;
    proxy.Answer = [](const QByteArray &request, const QByteArray &reply, int) {
        return QList<QByteArray>{NtsNak(request), reply};
    };
    QVERIFY2(proxy.Start(QHostAddress(ProxyAddress), 123, QHostAddress::LocalHost, 123, &error), qPrintable(error));

    const Run text = RunCommandLine(NtsQuery(pki->CaFile()) + QStringList{"-n", "5", "-i", "0.2", "--log"});
    QVERIFY2(text.status == 0, qPrintable(Describe(text)));
    QCOMPARE(text.out.count(KeyExchangeLine), 1);
    QCOMPARE(text.out.count(AuthenticatedLine), 5);
    const QString forged = QStringLiteral("★NTSで認証できない応答のため無視します。(サーバーがクッキーを受け付けませんでした(NTSN))");
    QVERIFY2(text.out.count(forged) == 5, qPrintable(Describe(text)));

    const Run json = RunCommandLine(NtsQuery(pki->CaFile()) + QStringList{"-n", "5", "-i", "0.2", "-j"});
    QVERIFY2(json.status == 0, qPrintable(Describe(json)));
    const QList<QJsonObject> replies = JsonLines(json);
    QCOMPARE(replies.size(), 5);
    for (qsizetype i = 0; i < replies.size(); ++i) {
        // Each reply names the key exchange and the cookies in use.
        const QJsonObject summary = replies[i].value(QStringLiteral("nts")).toObject();
        QVERIFY2(summary.value(QStringLiteral("authenticated")).toBool(), qPrintable(Describe(json)));
        QCOMPARE(summary.value(QStringLiteral("ke_ms")).isDouble(), i == 0);
        QVERIFY2(summary.value(QStringLiteral("cookies")).toInt() >= 1, qPrintable(Describe(json)));
        QCOMPARE(summary.value(QStringLiteral("ntp_server")).toString(), QStringLiteral("127.0.0.2:123"));
        const QJsonObject certificate = summary.value(QStringLiteral("certificate")).toObject();
        QCOMPARE(certificate.value(QStringLiteral("subject")).toString(), QStringLiteral("localhost"));
        QVERIFY2(!certificate.value(QStringLiteral("not_after")).toString().startsWith(u"1970"),
                 qPrintable(Describe(json)));
    }
}

void TestNtsCommandLine::requests_linkNothingAcrossProcesses()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error, {.address = QHostAddress::LocalHost, .port = 123}, Serving(ProxyAddress)))
        SKIP_OR_FAIL(ChronyServer::Required(), error);
    // Each request as an observer on the path saw it, with when it passed by this clock.
    struct Seen {
        QByteArray request;
        qint64 atMs;
    };
    QList<Seen> seen;
    for (int process = 0; process < 3; ++process) {
        UdpProxy proxy;
        proxy.Answer = [&seen](const QByteArray &request, const QByteArray &reply, int) {
            seen << Seen{request, QDateTime::currentMSecsSinceEpoch()};
            return QList<QByteArray>{reply};
        };
        QVERIFY2(proxy.Start(QHostAddress(ProxyAddress), 123, QHostAddress::LocalHost, 123, &error), qPrintable(error));
        const Run run = RunCommandLine(NtsQuery(pki->CaFile()) + QStringList{"-n", "5", "-i", "0.2", "-j"});
        QVERIFY2(run.status == 0, qPrintable(Describe(run)));
    }
    QCOMPARE(seen.size(), 15);

    // No field in the clear is shared by two requests.
    const auto field = [](const QByteArray &request, quint16 type) {
        const auto at = FieldOf(request, type);
        return at ? request.mid(at->first, at->second) : QByteArray();
    };
    for (const auto &part : {std::function([](const QByteArray &r) { return r.mid(40, 8); }),
                            std::function([&](const QByteArray &r) { return field(r, UniqueIdentifierField); }),
                            std::function([&](const QByteArray &r) { return field(r, CookieField); })}) {
        QSet<QByteArray> distinct;
        for (const Seen &s : seen)
            distinct.insert(part(s.request));
        QCOMPARE(distinct.size(), seen.size());
    }
    // Nor does either word of the transmit timestamp keep one distance from
    // the wall clock, in seconds or in milliseconds: no boot time to read back.
    const auto word = [](const QByteArray &request, int at) { return qFromBigEndian<quint32>(request.constData() + at); };
    for (const int at : {40, 44}) {
        for (const qint64 unit : {1, 1000}) {
            qint64 widest = 0;
            const quint32 first = quint32(seen.first().atMs / unit) - word(seen.first().request, at);
            for (const Seen &s : seen) {
                const quint32 distance = quint32(s.atMs / unit) - word(s.request, at);
                widest = std::max(widest, std::abs(qint64(qint32(distance - first))));
            }
            QVERIFY2(widest > 1000, qPrintable(QStringLiteral("word at %1 keeps its distance to the clock").arg(at)));
        }
    }
}

void TestNtsCommandLine::keyExchangeFailure_oneLineAndItsCode_data()
{
    QTest::addColumn<KeFault>("fault");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("code");
    QTest::newRow("CA not trusted") << KeFault::Untrusted << "証明書の発行者を信頼できません"
                                    << "nts_certificate_untrusted";
    QTest::newRow("certificate for another name") << KeFault::WrongName << "証明書の名前がホスト名と一致しません"
                                                  << "nts_certificate_name_mismatch";
    QTest::newRow("expired certificate") << KeFault::Expired << "証明書の有効期限が切れています"
                                         << "nts_certificate_expired";
    QTest::newRow("--nts-ca file missing") << KeFault::TrustFileMissing
                                           << "信頼する証明書のファイルを読み込めません" << "nts_ca_unreadable";
    QTest::newRow("TLS 1.2 only") << KeFault::Tls12Only << "TLS 1.3で接続できません" << "nts_tls_failed";
    QTest::newRow("server that never answers") << KeFault::Silent << "時間内に応答がありません" << "nts_timeout";
    QTest::newRow("closed port") << KeFault::Closed << "接続を拒否されました" << "nts_refused";
    QTest::newRow("TLS server with another ALPN") << KeFault::OtherAlpn << "NTS-KEサーバーではありません"
                                                  << "nts_not_ntske";
    QTest::newRow("a Warning record in a good response")
        << KeFault::Warning << "サーバーから警告を受け取りました: コード 1)" << "nts_server_warning";
}

void TestNtsCommandLine::keyExchangeFailure_oneLineAndItsCode()
{
    QFETCH(KeFault, fault);
    QFETCH(QString, reason);
    QFETCH(QString, code);
    TestPki::Issued certificate = good;
    if (fault == KeFault::WrongName)
        certificate = pki->Issue(QStringLiteral("elsewhere"), {.commonName = QStringLiteral("elsewhere.example"),
                                                               .dnsNames = {QStringLiteral("elsewhere.example")},
                                                               .ipAddresses = {}});
    if (fault == KeFault::Expired)
        certificate = pki->Issue(QStringLiteral("expired"), {.validFromSeconds = -2 * 86400, .validForSeconds = 86400});
    NtsKeServer server;
    quint16 port = 0;
    if (fault == KeFault::Closed) {
        QTcpServer probe; // a port that was free a moment ago, and is closed again
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    } else {
        NtsKeServer::Options options = KeServing(certificate);
        options.tls12Only = fault == KeFault::Tls12Only;
        options.silent = fault == KeFault::Silent;
        options.alpn = fault == KeFault::OtherAlpn ? NtsKeServer::Alpn::Other : NtsKeServer::Alpn::Ntske;
        // NTPv4, AES-SIV-CMAC-256, a critical Warning with code 1, a cookie, End of Message.
        if (fault == KeFault::Warning)
            options.response = QByteArray::fromHex("800100020000" "00040002000f" "800300020001"
                                                   "00050004c001c001" "80000000");
        QString error;
        QVERIFY2(server.Start(options, &error), qPrintable(error));
        port = server.Port();
    }
    QStringList arguments{"localhost", "-4", "--nts", "--nts-port", QString::number(port), "-t", "1"};
    if (fault != KeFault::Untrusted)
        arguments << "--nts-ca"
                  << (fault == KeFault::TrustFileMissing ? pki->CaFile() + QStringLiteral(".missing") : pki->CaFile());

    const QString line = QStringLiteral("Command1Err:NTS鍵交換に失敗しました(") + reason;
    const Run text = RunCommandLine(arguments + QStringList{"--log"});
    QVERIFY2(text.status == 1, qPrintable(Describe(text)));
    QVERIFY2(text.err.size() == 1 && text.err.first().startsWith(line), qPrintable(Describe(text)));
    QCOMPARE(text.out, QStringList{"Udp1.Send..."}); // nothing was sent

    const Run json = RunCommandLine(arguments + QStringList{"-j"});
    QVERIFY2(json.status == 1, qPrintable(Describe(json)));
    const QList<QJsonObject> objects = JsonLines(json);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects.first().value(QStringLiteral("error")).toString(), code);
    QCOMPARE(QStringLiteral("Command1Err:") + objects.first().value(QStringLiteral("message")).toString(),
             text.err.first());
}

void TestNtsCommandLine::plugin_keyExchangeFailureIsCritical()
{
    NtsKeServer server;
    QString error;
    QVERIFY2(server.Start(KeServing(good), &error), qPrintable(error));
    const Run run = RunCommandLine({"localhost", "-4", "--nts", "--nts-port", QString::number(server.Port()), "-c", "1"});
    QVERIFY2(run.status == 2, qPrintable(Describe(run)));
    QCOMPARE(run.out, QStringList{"NTP CRITICAL: NTS failed (nts_certificate_untrusted)|nts=0"});
}

QTEST_GUILESS_MAIN(TestNtsCommandLine)
#include "tst_ntscommandline.moc"
