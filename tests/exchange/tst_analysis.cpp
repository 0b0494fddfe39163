#include "exchangetestsupport.h"

#include <exchange/analysis.h>
#include <exchange/message.h>
#include <exchange/report.h>
#include <exchange/timescale.h>

#include <QtTest>

namespace {
const SocketAddress Server = Address("127.0.0.1", 123);
const QString Ignored = QString::fromUtf8("★受信データは送信データへの応答ではありませんので無視します。");
const QString Received = QString::fromUtf8("■ メッセージを受信しました");

// The client's clock on arrival in most cases: 2004/10/04 1:30:15 in the
// UTC+9 frame, 150168615 base-2000 seconds.
constexpr std::int64_t ClientSeconds = 150168615;
SYSTEMTIME ClientClock(int milliseconds = 0)
{
    return Utc(2004, 10, 3, 16, 30, 15, milliseconds);
}

// The request with `transmit` that went to Server at the tick its seconds hold, and its bytes.
std::optional<Request> Sent(const NtpTimestamp &transmit, bool version3, ByteString &bytes)
{
    bytes = BuildRequest(version3, transmit);
    return Request{"127.0.0.1", transmit, transmit.seconds, Server, 0};
}

Instant Arrival(std::uint32_t tick, const SYSTEMTIME &utc)
{
    return {tick, utc, 0};
}

// The lines the log gets for `data`: its entry, or the line saying it is ignored.
QStringList Logged(const std::optional<Request> &latest, const SocketAddress &from, const ByteString &data,
                   Instant arrival)
{
    // The precise clock runs as the tick counter does, from the send at Unix time 0.
    if (latest)
        arrival.realtimeNs = std::int64_t(std::uint32_t(arrival.tick - latest->sentTick)) * 1'000'000;
    const std::optional<Reply> reply = AnalyseResponse(latest, from, data, arrival, ComputeEpochOffset());
    if (!reply)
        return {Ignored};
    LogLines log;
    ReportResponse(*reply, log);
    return Lines(log);
}
} // namespace

class TestAnalysis : public QObject {
    Q_OBJECT

private slots:
    void replyRecognition_data();
    void replyRecognition();
    void timingLines_data();
    void timingLines();
    void fullEntryFromStratumOneServer();
    void fullEntryWithCorrectionAndTrailingBytes();
};

void TestAnalysis::replyRecognition_data()
{
    QTest::addColumn<bool>("checkBegun");
    QTest::addColumn<bool>("requestSent");
    QTest::addColumn<quint32>("seconds");
    QTest::addColumn<quint32>("fraction");
    QTest::addColumn<quint32>("originateSeconds");
    QTest::addColumn<quint32>("originateFraction");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("recognised");

    const quint32 t = 1000000;
    const quint32 f = 0x9E3779B9;
    QTest::newRow("exact echo of all 64 bits") << true << true << t << f << t << f << 48 << "127.0.0.1" << "123" << true;
    QTest::newRow("right seconds, fraction zero") << true << true << t << f << t << 0u << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("fraction's lowest bit wrong")
        << true << true << t << f << t << (f ^ 1u) << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("fraction's top bit wrong")
        << true << true << t << f << t << (f ^ 0x80000000u) << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("same sum, split otherwise")
        << true << true << t << 1u << t + 1 << 0u << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("seconds plus one") << true << true << t << f << t + 1 << f << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("seconds and fraction swapped")
        << true << true << t << f << f << t << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("all-ones timestamp echoed")
        << true << true << 0xFFFFFFFFu << 0xFFFFFFFFu << 0xFFFFFFFFu << 0xFFFFFFFFu << 48 << "127.0.0.1" << "123"
        << true;
    QTest::newRow("zero timestamp echoed after a request")
        << true << true << 0u << 0u << 0u << 0u << 48 << "127.0.0.1" << "123" << true;
    QTest::newRow("nothing sent yet, all-zero originate and request")
        << false << false << 0u << 0u << 0u << 0u << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("request built but not yet sent")
        << true << false << t << f << t << f << 48 << "127.0.0.1" << "123" << false;
    QTest::newRow("one byte short of a message") << true << true << t << f << t << f << 47 << "127.0.0.1" << "123" << false;
    QTest::newRow("empty datagram") << true << true << t << f << t << f << 0 << "127.0.0.1" << "123" << false;
    QTest::newRow("longer datagram that matches") << true << true << t << f << t << f << 68 << "127.0.0.1" << "123" << true;
    QTest::newRow("other host") << true << true << t << f << t << f << 48 << "127.0.0.2" << "123" << false;
    QTest::newRow("same address as a dual-stack socket reports it, IPv4-mapped")
        << true << true << t << f << t << f << 48 << "::ffff:127.0.0.1" << "123" << true;
    QTest::newRow("IPv6 loopback is another host") << true << true << t << f << t << f << 48 << "::1" << "123" << false;
    QTest::newRow("other port") << true << true << t << f << t << f << 48 << "127.0.0.1" << "124" << false;
}

void TestAnalysis::replyRecognition()
{
    QFETCH(bool, checkBegun);
    QFETCH(bool, requestSent);
    QFETCH(quint32, seconds);
    QFETCH(quint32, fraction);
    QFETCH(quint32, originateSeconds);
    QFETCH(quint32, originateFraction);
    QFETCH(int, size);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, recognised);

    ByteString request;
    std::optional<Request> latest = Sent({seconds, fraction}, true, request);
    if (!checkBegun || !requestSent)
        latest.reset(); // nothing has gone out

    ByteString reply = MakeReply(request, ServerTime::Base2000(ClientSeconds), ServerTime::Base2000(ClientSeconds));
    ReplyBuilder::PutUInt32(reply, Message::OriginateOffset, originateSeconds);
    ReplyBuilder::PutUInt32(reply, Message::OriginateOffset + 4, originateFraction);
    reply.resize(std::size_t(size), 0x55);

    const SocketAddress from = Address(qPrintable(host), port.toUShort());
    QCOMPARE(IsReplyToLatestRequest(latest, from, reply), recognised);

    const QStringList lines = Logged(latest, from, reply, Arrival(seconds + 250, ClientClock()));
    if (!recognised) {
        QCOMPARE(lines, QStringList{Ignored});
        return;
    }
    QVERIFY(lines.size() > 2);
    QCOMPARE(lines.front(), Received);
    QVERIFY(lines.contains("受信データ..."));
    QCOMPARE(lines.back(), QString());
    QVERIFY(!lines.contains(Ignored));
}

void TestAnalysis::timingLines_data()
{
    QTest::addColumn<quint32>("sentTick");
    QTest::addColumn<quint32>("receiveTick");
    // Server times relative to the client's clock reading, in seconds and 2^-32 s.
    QTest::addColumn<qint64>("t2Seconds");
    QTest::addColumn<quint32>("t2Fraction");
    QTest::addColumn<qint64>("t3Seconds");
    QTest::addColumn<quint32>("t3Fraction");
    QTest::addColumn<int>("clientMilliseconds");
    QTest::addColumn<QStringList>("expected");

    const QString roundTrip = QString::fromUtf8("\t往復の所用時間:");
    const QString delay = QString::fromUtf8("\tメッセージの遅延時間(片道):");
    const QString arrival = QString::fromUtf8("\tクライアントへの到着予想時刻:");
    const QString receive = QString::fromUtf8("\tクライアントの受信時刻:");
    const QString behind = QString::fromUtf8("\tローカル時刻はサーバー時刻から%1秒遅れています");
    const QString ahead = QString::fromUtf8("\tローカル時刻はサーバー時刻から%1秒進んでいます");
    const QString agree = QString::fromUtf8("\tローカル時刻はサーバー時刻と一致しています");
    const QString corrected = QString::fromUtf8("\t(サーバー時刻は%1秒補正済み)");
    const QString today = "2004/10/04 1:30:15";
    const quint32 quarterToWhole = 0xC0000000; // with seconds -1: a quarter second before the client

    QTest::newRow("round trip of exactly one second adds no correction")
        << 1000u << 2000u << qint64(-1) << quarterToWhole << qint64(-1) << quarterToWhole << 0
        << QStringList{Received, roundTrip + "1.0", delay + "0.5", arrival + today, receive + today,
                       behind.arg("0.25")};
    QTest::newRow("round trip just over one second adds the correction")
        << 1000u << 2001u << qint64(-1) << quarterToWhole << qint64(-1) << quarterToWhole << 0
        << QStringList{Received, roundTrip + "1.0", delay + "0.5", arrival + today, receive + today,
                       corrected.arg("1.001"), behind.arg("0.2505")};
    QTest::newRow("tick counter wrap between request and reply")
        << 4294967000u << 704u << qint64(-1) << quarterToWhole << qint64(-1) << quarterToWhole << 0
        << QStringList{Received, roundTrip + "1.0", delay + "0.5", arrival + today, receive + today,
                       behind.arg("0.25")};
    QTest::newRow("long round trip corrected in general number form")
        << 1000u << 13346u << qint64(-7) << 0u << qint64(-7) << 0u << 0
        << QStringList{Received, roundTrip + "12.35", delay + "6.17", arrival + "2004/10/04 1:30:14",
                       receive + today, corrected.arg("12.346"), ahead.arg("0.827")};
    QTest::newRow("equal server times give half the round trip as delay")
        << 1000u << 1200u << qint64(0) << 0u << qint64(0) << 0u << 0
        << QStringList{Received, roundTrip + "0.2", delay + "0.1", arrival + today, receive + today,
                       behind.arg("0.1")};
    QTest::newRow("server time taken off the delay")
        << 1000u << 1250u << qint64(0) << 0x10000000u << qint64(0) << 0x30000000u << 0
        << QStringList{Received, roundTrip + "0.25", delay + "0.06", arrival + today, receive + today,
                       behind.arg("0.25")};
    QTest::newRow("server slower than the round trip: impossible, its figures still shown")
        << 1000u << 1200u << qint64(-1) << 0u << qint64(0) << 0u << 0
        << QStringList{Received,
                       QString::fromUtf8("★サーバーの応答として不正なため、この結果は使えません。(サーバー内の時間が往復時間より長い)"),
                       roundTrip + "0.2", delay + "-0.4", arrival + today, receive + today, ahead.arg("0.4")};
    QTest::newRow("offset exactly zero")
        << 1000u << 1500u << qint64(-1) << quarterToWhole << qint64(-1) << quarterToWhole << 0
        << QStringList{Received, roundTrip + "0.5", delay + "0.25", arrival + today, receive + today,
                       agree};
    QTest::newRow("client a quarter second ahead")
        << 1000u << 1500u << qint64(-1) << quarterToWhole << qint64(-1) << quarterToWhole << 250
        << QStringList{Received, roundTrip + "0.5", delay + "0.25", arrival + today, receive + today,
                       ahead.arg("0.25")};
    QTest::newRow("client receive time rounds to the nearest second")
        << 1000u << 1500u << qint64(-1) << quarterToWhole << qint64(-1) << quarterToWhole << 600
        << QStringList{Received, roundTrip + "0.5", delay + "0.25", arrival + today,
                       receive + "2004/10/04 1:30:16", ahead.arg("0.6")};
    // 171799 / 2^32 is just under 0.00004 s.
    QTest::newRow("offset too small to show still says behind")
        << 1000u << 1000u << qint64(0) << 171799u << qint64(0) << 171799u << 0
        << QStringList{Received, roundTrip + "0.0", delay + "0.0", arrival + today, receive + today,
                       behind.arg("0.0")};
    QTest::newRow("server over a second ahead")
        << 1000u << 1100u << qint64(3) << 0u << qint64(3) << 0u << 0
        << QStringList{Received, roundTrip + "0.1", delay + "0.05", arrival + "2004/10/04 1:30:18",
                       receive + today, behind.arg("3.05")};
    QTest::newRow("client a day ahead keeps arrival and receive time apart")
        << 1000u << 1500u << qint64(-86401) << quarterToWhole << qint64(-86401) << quarterToWhole << 0
        << QStringList{Received, roundTrip + "0.5", delay + "0.25", arrival + "2004/10/03 1:30:15",
                       receive + today, ahead.arg("86400.0")};
}

void TestAnalysis::timingLines()
{
    QFETCH(quint32, sentTick);
    QFETCH(quint32, receiveTick);
    QFETCH(qint64, t2Seconds);
    QFETCH(quint32, t2Fraction);
    QFETCH(qint64, t3Seconds);
    QFETCH(quint32, t3Fraction);
    QFETCH(int, clientMilliseconds);
    QFETCH(QStringList, expected);

    ByteString request;
    const std::optional<Request> latest = Sent({sentTick, 0x2545F491}, true, request);
    const ByteString reply = MakeReply(request, ServerTime::Base2000(ClientSeconds + t2Seconds, t2Fraction),
                                       ServerTime::Base2000(ClientSeconds + t3Seconds, t3Fraction));

    const QStringList lines = Logged(latest, Server, reply, Arrival(receiveTick, ClientClock(clientMilliseconds)));
    QVERIFY(lines.size() > expected.size());
    QCOMPARE(lines.mid(0, expected.size()), expected);
    QCOMPARE(lines.at(expected.size()), QString::fromUtf8("受信データ..."));
}

void TestAnalysis::fullEntryFromStratumOneServer()
{
    ByteString request;
    const std::optional<Request> latest = Sent({1000000, 0x2545F491}, true, request);
    const ByteString reply = MakeReply(request, ServerTime::Base2000(ClientSeconds, 0x10000000),
                                       ServerTime::Base2000(ClientSeconds, 0x30000000),
                                       HexBytes("1c010aec" "00008000" "00014000" "47505300"));

    const QStringList lines = Logged(latest, Server, reply, Arrival(1000250, ClientClock()));
    const QStringList expected = {
        "■ メッセージを受信しました",
        "\t往復の所用時間:0.25",
        "\tメッセージの遅延時間(片道):0.06",
        "\tクライアントへの到着予想時刻:2004/10/04 1:30:15",
        "\tクライアントの受信時刻:2004/10/04 1:30:15",
        "\tローカル時刻はサーバー時刻から0.25秒遅れています",
        "受信データ...",
        "1C 01 0A EC 00 00 80 00 00 01 40 00 47 50 53 00  ..........@.GPS.",
        "00 00 00 00 00 00 00 00 00 0F 42 40 25 45 F4 91  ..........B@%E..",
        "C5 0A A7 97 10 00 00 00 C5 0A A7 97 30 00 00 00  ............0...",
        "\t閏秒指示 = 0 (警告なし)",
        "\tバージョン番号 = 3",
        "\tMode = 4 (サーバー)",
        "\t階層 = 1 (1次参照)",
        "\t参照先識別子(コード) = GPS",
        "\tポーリング間隔 = 10 (1024秒)",
        "\t精度 = -20 (0.00000095秒)",
        "\tルート遅延 = 0.5秒",
        "\tルート分散 = 1.25秒",
        "",
    };
    QCOMPARE(lines, expected);
}

void TestAnalysis::fullEntryWithCorrectionAndTrailingBytes()
{
    // Version 4 request just before the tick counter wraps; the reply carries
    // a key identifier and digest after the message, which are dumped too.
    ByteString request;
    const std::optional<Request> latest = Sent({4294967000u, 0x2545F491}, false, request);
    constexpr std::int64_t serverSeconds = 762498000; // 2024/02/29 5:00:00
    const ByteString reply = MakeReply(request, ServerTime::Base2000(serverSeconds),
                                       ServerTime::Base2000(serverSeconds, 0x80000000),
                                       HexBytes("e503fae9" "ffff8000" "80000000" "c0a801fe"),
                                       HexBytes("00000001" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));

    const QStringList lines = Logged(latest, Server, reply, Arrival(1500, Utc(2024, 2, 28, 20, 0, 1, 398)));
    const QStringList expected = {
        "■ メッセージを受信しました",
        "\tルート距離 = 32767.75秒 (16秒を超えています)",
        "★サーバーの応答として不正なため、この結果は使えません。(Mode = 5)",
        "\t往復の所用時間:1.8",
        "\tメッセージの遅延時間(片道):0.65",
        "\tクライアントへの到着予想時刻:2024/02/29 5:00:01",
        "\tクライアントの受信時刻:2024/02/29 5:00:01",
        "\t(サーバー時刻は1.796秒補正済み)",
        "\tローカル時刻はサーバー時刻から0.25秒進んでいます",
        "受信データ...",
        "E5 03 FA E9 FF FF 80 00 80 00 00 00 C0 A8 01 FE  ................",
        "00 00 00 00 00 00 00 00 FF FF FE D8 25 45 F4 91  ............%E..",
        "E9 8A 0F 40 00 00 00 00 E9 8A 0F 40 80 00 00 00  ...@.......@....",
        "00 00 00 01 AA AA AA AA AA AA AA AA AA AA AA AA  ................",
        "AA AA AA AA                                      ....",
        "\t閏秒指示 = 3 (時計が同期していない)",
        "\tバージョン番号 = 4",
        "\tMode = 5 (ブロードキャスト)",
        "\t階層 = 3 (2次参照)",
        "\t参照先識別子(IPアドレス) = 192.168.1.254",
        "\tポーリング間隔 = -6 (0.015625秒)",
        "\t精度 = -23 (0.00000012秒)",
        "\tルート遅延 = -0.5秒",
        "\tルート分散 = 32768.0秒",
        "",
    };
    QCOMPARE(lines, expected);
}

QTEST_APPLESS_MAIN(TestAnalysis)
#include "tst_analysis.moc"
