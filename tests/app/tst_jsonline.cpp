#include <jsonline.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The JSON Lines writer against fixed replies: exact text, and valid JSON.
class TestJsonLine : public QObject {
    Q_OBJECT

private slots:
    void reply_exactText();
    void reply_kissOfDeathAndNegativeFigures();
    void failure_escapesTheServerText();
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
    reply.synchronised = true;
    return reply;
}
} // namespace

void TestJsonLine::reply_exactText()
{
    const std::string json = ReplyJson(FixedReply());
    QCOMPARE(QString::fromStdString(json),
             QStringLiteral(
                 "{\"server\": \"ntp.example\", \"address\": \"192.0.2.7\", \"port\": 123, \"version\": 4, "
                 "\"leap\": 0, \"mode\": 4, \"stratum\": 2, \"refid\": \"10.0.0.1\", \"poll\": 6, "
                 "\"precision\": -20, \"root_delay\": 0.5000152587890625, \"root_dispersion\": 0.25, "
                 "\"t1\": 1797750000.000000000, \"t2\": 1797750000.000150000, \"t3\": 1797750000.000180000, "
                 "\"t4\": 1797750000.000210000, \"round_trip\": 0.000210000, \"delay\": 0.000180000, "
                 "\"offset\": 0.000060000, \"kod\": null, \"synchronised\": true}"));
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
    reply.synchronised = false;
    reply.header.rootDelay = -1;
    // The server a second behind: the offset keeps its sign.
    reply.t2 = NtpTimestamp::FromUnixNs(reply.t1.UnixNs() - 1'000'000'001);
    reply.t3 = reply.t2;
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(ReplyJson(reply))).object();
    QCOMPARE(o.value("kod").toString(), QStringLiteral("INIT"));
    QCOMPARE(o.value("synchronised").toBool(true), false);
    QCOMPARE(o.value("refid").toString(), QStringLiteral("73.78.73.84"));
    QCOMPARE(o.value("stratum").toInt(), 0);
    QCOMPARE(o.value("leap").toInt(), 3);
    QCOMPARE(o.value("root_delay").toDouble(), -1.0);
    QVERIFY(QByteArray::fromStdString(ReplyJson(reply)).contains("\"offset\": -1.000105001,"));
}

void TestJsonLine::failure_escapesTheServerText()
{
    QCOMPARE(QString::fromStdString(FailureJson("a\"b\\c\x01", "timeout")),
             QStringLiteral("{\"server\": \"a\\\"b\\\\c\\u0001\", \"error\": \"timeout\"}"));
    const std::string japanese = FailureJson("時刻.example", "ホスト「時刻.example」が見つかりません");
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(japanese)).object().value("error").toString(),
             QStringLiteral("ホスト「時刻.example」が見つかりません"));
}

QTEST_APPLESS_MAIN(TestJsonLine)
#include "tst_jsonline.moc"
