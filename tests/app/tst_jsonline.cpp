#include <jsonline.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

// The JSON Lines writer against fixed replies: exact text, and valid JSON.
class TestJsonLine : public QObject {
    Q_OBJECT

private slots:
    void reply_exactText();
    void reply_kissOfDeathAndNegativeFigures();
    void reply_unusableCarriesAnErrorCode();
    void everyLineHasTheSameKeys();
    void reply_ntsSummary_data();
    void reply_ntsSummary();
    void reply_ntsCertificateTextsAreShownThenEscaped();
    void failure_codeMessageAndAddress_data();
    void failure_codeMessageAndAddress();
    void failure_escapesTheServerText();
    void summary_driftOnceItCanBeFitted_data();
    void summary_driftOnceItCanBeFitted();
};

namespace {
Reply FixedReply()
{
    Reply reply;
    reply.server = "ntp.example";
    reply.from = *SocketAddress::FromText("192.0.2.7", 123);
    reply.header.leap = 0;
    reply.header.version = 4;
    reply.header.mode = 4;
    reply.header.stratum = 2;
    reply.header.poll = 6;
    reply.header.precision = -20;
    reply.header.rootDelay = 0.5 + 1 / 65536.0;
    reply.header.rootDispersion = 0.25;
    reply.header.referenceId = {10, 0, 0, 1};
    reply.t1 = NtpTimestamp::FromUnixNs(1797750000'000000000);
    // The server 100 µs ahead, 100 µs each way, 30 µs held.
    reply.t2 = NtpTimestamp::FromUnixNs(1797750000'000150000);
    reply.t3 = NtpTimestamp::FromUnixNs(1797750000'000180000);
    reply.t4 = NtpTimestamp::FromUnixNs(1797750000'000210000);
    return reply;
}

NtsSummary FixedNts()
{
    NtsSummary nts;
    nts.keyExchangeMs = 12;
    nts.cookies = 7;
    nts.certificate.subjectCommonName = Nts::PeerText("localhost");
    nts.certificate.issuerCommonName = Nts::PeerText("SNTP Test CA");
    nts.certificate.notAfter = 1798761599; // 2026-12-31 23:59:59 UTC
    nts.ntpServer = "localhost:123";
    return nts;
}

// The "nts" member of a reply carrying `nts`, as written.
QString NtsText(const NtsSummary &nts)
{
    Reply reply = FixedReply();
    reply.nts = nts;
    const QString json = QString::fromStdString(ReplyJson(reply));
    const QString key = QStringLiteral(", \"nts\": ");
    const qsizetype at = json.indexOf(key);
    return at < 0 ? QString() : json.mid(at + key.size()).chopped(1);
}
} // namespace

void TestJsonLine::reply_exactText()
{
    const std::string json = ReplyJson(FixedReply());
    QCOMPARE(QString::fromStdString(json),
             QStringLiteral(
                 "{\"time\": \"2026-12-20T16:00:00.000210000+09:00\", \"server\": \"ntp.example\", "
                 "\"address\": \"192.0.2.7\", \"port\": 123, \"error\": null, \"message\": null, \"version\": 4, "
                 "\"leap\": 0, \"mode\": 4, \"stratum\": 2, \"refid\": \"10.0.0.1\", \"poll\": 6, "
                 "\"precision\": -20, \"root_delay\": 0.5000152587890625, \"root_dispersion\": 0.25, "
                 "\"t1\": 1797750000.000000000, \"t2\": 1797750000.000150000, \"t3\": 1797750000.000180000, "
                 "\"t4\": 1797750000.000210000, \"round_trip\": 0.000210000, \"delay\": 0.000180000, "
                 "\"offset\": 0.000060000, \"kod\": null, \"synchronised\": true, \"usable\": true, "
                 "\"repeated\": false, \"late\": false, \"t1_source\": \"user\", \"interleaved\": false, \"nts\": null}"));
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    QVERIFY2(parsed.isObject(), qPrintable(error.errorString()));
    QCOMPARE(parsed.object().value("offset").toDouble(), 0.00006);
}

void TestJsonLine::reply_kissOfDeathAndNegativeFigures()
{
    Reply reply = FixedReply();
    reply.header.stratum = 0;
    reply.header.leap = 3;
    reply.header.referenceId = {'I', 'N', 'I', 'T'};
    reply.kissCode = "INIT";
    reply.usability.kissOfDeath = true;
    reply.usability.alarm = true;
    reply.header.rootDelay = -1;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(ReplyJson(reply))).object();
    QCOMPARE(o.value("kod").toString(), QStringLiteral("INIT"));
    QCOMPARE(o.value("synchronised").toBool(true), false);
    QCOMPARE(o.value("refid").toString(), QStringLiteral("73.78.73.84"));
    QCOMPARE(o.value("stratum").toInt(), 0);
    QCOMPARE(o.value("leap").toInt(), 3);
    QCOMPARE(o.value("root_delay").toDouble(), -1.0);
    // The server a second behind: the offset keeps its sign.
    Reply behind = FixedReply();
    behind.t2 = NtpTimestamp::FromUnixNs(behind.t1.UnixNs() - 1'000'000'001);
    behind.t3 = behind.t2;
    QVERIFY(QByteArray::fromStdString(ReplyJson(behind)).contains("\"offset\": -1.000105001,"));
}

void TestJsonLine::reply_unusableCarriesAnErrorCode()
{
    Reply reply = FixedReply();
    reply.header.stratum = 0;
    reply.header.referenceId = {'R', 'A', 'T', 'E'};
    reply.kissCode = "RATE";
    reply.usability.kissOfDeath = true;
    reply.repeated = true;
    reply.late = true;
    reply.t1ByKernel = true;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(ReplyJson(reply))).object();
    QCOMPARE(o.value("error").toString(), QStringLiteral("unusable"));
    // The log's warnings, so a script can show why.
    QVERIFY2(o.value("message").toString().contains(u"Kiss-o'-Death (RATE)"), qPrintable(o.value("message").toString()));
    QCOMPARE(o.value("usable"), QJsonValue(false));
    QCOMPARE(o.value("repeated"), QJsonValue(true));
    QCOMPARE(o.value("late"), QJsonValue(true));
    QCOMPARE(o.value("t1_source").toString(), QStringLiteral("kernel"));
    // No figure from timestamps that cannot be trusted; the timestamps themselves stay.
    QVERIFY(o.value("offset").isNull());
    QVERIFY(o.value("delay").isNull());
    QCOMPARE(o.value("t3").toDouble(), 1797750000.00018);
    const QJsonObject usable = QJsonDocument::fromJson(QByteArray::fromStdString(ReplyJson(FixedReply()))).object();
    QVERIFY(usable.value("error").isNull());
    QVERIFY(usable.value("message").isNull());
}

void TestJsonLine::everyLineHasTheSameKeys()
{
    // The top-level names in the order written (no line here has a nested object).
    const auto keys = [](const std::string &json) {
        QStringList names;
        static const QRegularExpression name(QStringLiteral("(?:^\\{|, )\"(\\w+)\": "));
        for (const QRegularExpressionMatch &match : name.globalMatch(QString::fromStdString(json)))
            names << match.captured(1);
        return names;
    };
    Reply kiss = FixedReply();
    kiss.header.stratum = 0;
    kiss.kissCode = "DENY";
    kiss.usability.kissOfDeath = true;
    const QStringList expected = keys(ReplyJson(FixedReply()));
    QCOMPARE(expected.size(), 30);
    QCOMPARE(expected.first(), QStringLiteral("time"));
    QCOMPARE(keys(ReplyJson(kiss)), expected);
    QCOMPARE(keys(FailureJson("ntp.example", "timeout", "応答がありません", SocketAddress::FromText("192.0.2.7", 123), 0)),
             expected);
    QCOMPARE(keys(FailureJson("ntp.example", "not_found", "見つかりません", std::nullopt, 0)), expected);
}

void TestJsonLine::reply_ntsSummary_data()
{
    QTest::addColumn<bool>("keyExchanged");
    QTest::addColumn<QString>("keMs");
    QTest::newRow("this check exchanged keys") << true << "12";
    QTest::newRow("cookies in hand: no key exchange") << false << "null";
}

void TestJsonLine::reply_ntsSummary()
{
    QFETCH(bool, keyExchanged);
    QFETCH(QString, keMs);
    NtsSummary nts = FixedNts();
    if (!keyExchanged)
        nts.keyExchangeMs.reset();
    QCOMPARE(NtsText(nts),
             QStringLiteral("{\"authenticated\": true, \"ke_ms\": %1, \"cookies\": 7, "
                            "\"aead\": \"AEAD_AES_SIV_CMAC_256\", \"certificate\": {\"subject\": \"localhost\", "
                            "\"issuer\": \"SNTP Test CA\", \"not_after\": \"2026-12-31T23:59:59Z\"}, "
                            "\"ntp_server\": \"localhost:123\"}")
                 .arg(keMs));
}

void TestJsonLine::reply_ntsCertificateTextsAreShownThenEscaped()
{
    // A server names itself as it likes: a quote, a backslash, a line break,
    // a tab and a byte that is no UTF-8.
    NtsSummary nts = FixedNts();
    nts.certificate.subjectCommonName = Nts::PeerText("evil\"}\\\n\tname\xff");
    Reply reply = FixedReply();
    reply.nts = nts;
    const QByteArray json = QByteArray::fromStdString(ReplyJson(reply));
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(json, &error);
    QVERIFY2(parsed.isObject(), qPrintable(error.errorString() + u' ' + QString::fromUtf8(json)));
    const QJsonObject certificate = parsed.object().value("nts").toObject().value("certificate").toObject();
    QCOMPARE(certificate.value("subject").toString(), QStringLiteral("evil\"}\\.\tname."));
    QCOMPARE(certificate.value("issuer").toString(), QStringLiteral("SNTP Test CA"));
}

void TestJsonLine::failure_codeMessageAndAddress_data()
{
    QTest::addColumn<QString>("address"); // empty: none was tried
    QTest::addColumn<QString>("start");   // the line up to "version"
    QTest::newRow("before any address") << ""
        << "{\"time\": \"2026-12-20T16:00:00.000000001+09:00\", \"server\": \"ntp.example\", \"address\": null, "
           "\"port\": null, \"error\": \"not_found\", \"message\": \"見つかりません\", ";
    QTest::newRow("IPv4 tried") << "192.0.2.7"
        << "{\"time\": \"2026-12-20T16:00:00.000000001+09:00\", \"server\": \"ntp.example\", "
           "\"address\": \"192.0.2.7\", \"port\": 123, \"error\": \"not_found\", \"message\": \"見つかりません\", ";
    QTest::newRow("IPv6 tried: the address alone, without brackets") << "2001:db8::7"
        << "{\"time\": \"2026-12-20T16:00:00.000000001+09:00\", \"server\": \"ntp.example\", "
           "\"address\": \"2001:db8::7\", \"port\": 123, \"error\": \"not_found\", \"message\": \"見つかりません\", ";
}

void TestJsonLine::failure_codeMessageAndAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, start);
    std::optional<SocketAddress> tried;
    if (!address.isEmpty())
        tried = SocketAddress::FromText(address.toStdString(), 123);
    const QString json =
        QString::fromStdString(FailureJson("ntp.example", "not_found", "見つかりません", tried, 1797750000'000000001));
    QVERIFY2(json.startsWith(start), qPrintable(json));
    // Nothing of a reply is known: null, but for "usable".
    QVERIFY2(json.endsWith(QStringLiteral("\"version\": null, \"leap\": null, \"mode\": null, \"stratum\": null, "
                                          "\"refid\": null, \"poll\": null, \"precision\": null, \"root_delay\": null, "
                                          "\"root_dispersion\": null, \"t1\": null, \"t2\": null, \"t3\": null, "
                                          "\"t4\": null, \"round_trip\": null, \"delay\": null, \"offset\": null, "
                                          "\"kod\": null, \"synchronised\": null, \"usable\": false, \"repeated\": null, "
                                          "\"late\": null, \"t1_source\": null, \"interleaved\": null, \"nts\": null}")),
             qPrintable(json));
}

void TestJsonLine::failure_escapesTheServerText()
{
    const QJsonObject escaped = QJsonDocument::fromJson(
        QByteArray::fromStdString(FailureJson("a\"b\\c\x01", "timeout", "", std::nullopt, 0))).object();
    QCOMPARE(escaped.value("server").toString(), QStringLiteral("a\"b\\c\x01"));
    QVERIFY(QString::fromStdString(FailureJson("a\"b\\c\x01", "timeout", "", std::nullopt, 0))
                .contains(QStringLiteral("\"server\": \"a\\\"b\\\\c\\u0001\"")));
    const std::string japanese =
        FailureJson("時刻.example", "not_found", "ホスト「時刻.example」が見つかりません", std::nullopt, 0);
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(japanese)).object().value("message").toString(),
             QStringLiteral("ホスト「時刻.example」が見つかりません"));
}

void TestJsonLine::summary_driftOnceItCanBeFitted_data()
{
    QTest::addColumn<int>("samples");       // evenly spread over the span
    QTest::addColumn<double>("spanSeconds");
    QTest::addColumn<double>("ppm");        // the local clock's error the offsets follow
    QTest::addColumn<int>("losses");
    QTest::addColumn<bool>("fitted");       // else both drift fields are null
    QTest::newRow("50 ppm fast over 3 minutes") << 19 << 180.0 << 50.0 << 0 << true;
    QTest::newRow("20 ppm slow, with losses") << 12 << 150.0 << -20.0 << 3 << true;
    QTest::newRow("10 samples over exactly 2 minutes") << 10 << 120.0 << 50.0 << 0 << true;
    QTest::newRow("9 samples: too few") << 9 << 180.0 << 50.0 << 0 << false;
    QTest::newRow("10 samples over 100 s: too short") << 10 << 100.0 << 50.0 << 0 << false;
    QTest::newRow("losses alone") << 0 << 0.0 << 0.0 << 4 << false;
}

void TestJsonLine::summary_driftOnceItCanBeFitted()
{
    QFETCH(int, samples);
    QFETCH(double, spanSeconds);
    QFETCH(double, ppm);
    QFETCH(int, losses);
    QFETCH(bool, fitted);
    SampleList list;
    constexpr std::int64_t start = 1797750000'000000000;
    for (int i = 0; i < samples; ++i) {
        const double seconds = samples > 1 ? spanSeconds * i / (samples - 1) : 0;
        Sample sample;
        sample.receiveNs = start + std::llround(seconds * 1e9);
        sample.server = "ntp.example";
        sample.address = "192.0.2.7";
        sample.port = 123;
        // A fast local clock gets ahead of the server's: the offset falls.
        sample.offsetNs = 1'000'000 - std::llround(ppm * 1e-6 * seconds * 1e9);
        list.Add(sample);
    }
    for (int i = 0; i < losses; ++i)
        list.AddLoss({start + i * 1'000'000'000LL, "ntp.example", 123});
    const std::vector<ServerStatistics> servers = list.PerServer();
    QCOMPARE(servers.size(), std::size_t(1));
    const std::string json = SummaryJson(servers[0], samples + losses);
    const QString text = QString::fromStdString(json);
    QVERIFY2(text.startsWith(QStringLiteral("{\"summary\": {\"server\": \"ntp.example\", \"port\": 123, "
                                            "\"requests\": %1, \"n\": %2, \"lost\": %3, \"drift_ppm\": ")
                                 .arg(samples + losses).arg(samples).arg(losses)),
             qPrintable(text));
    const QJsonObject summary = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object().value("summary").toObject();
    QVERIFY2(!summary.isEmpty(), qPrintable(text));
    QCOMPARE(summary.keys().size(), 7);
    if (!fitted) {
        QVERIFY2(summary.value("drift_ppm").isNull() && summary.value("drift_ppm_error").isNull(), qPrintable(text));
        return;
    }
    // The offsets lie on a line but for their nanosecond rounding.
    QVERIFY2(qAbs(summary.value("drift_ppm").toDouble() - ppm) < 0.01, qPrintable(text));
    QVERIFY2(summary.value("drift_ppm_error").isDouble(), qPrintable(text));
    QVERIFY2(summary.value("drift_ppm_error").toDouble() < 0.01, qPrintable(text));
}

QTEST_APPLESS_MAIN(TestJsonLine)
#include "tst_jsonline.moc"
