/*
 * Checks the line ReplyLine writes for one reply, word for word. Each row names a kind of reply
 * and its expected line; the test function builds that reply from FixedReply, with the server's
 * clock ahead or behind by a set amount, then changes the header or address as the kind needs.
 * Fixed timestamps make the text repeatable.
 */
#include <replyline.h>

#include <QtTest>

// The default text's line per reply, on fixed replies.
class TestReplyLine : public QObject {
    Q_OBJECT

public:
    enum class Case { InStep, Behind, Ahead, KissOfDeath, RepeatedOverNts, LeapSecondAhead };

private slots:
    void line_data();
    void line();
};
// Needed to use the enum as a test column and in QFETCH, which store it in Qt's meta-type system.
Q_DECLARE_METATYPE(TestReplyLine::Case)

namespace {
constexpr std::int64_t T1 = 1797750000'000000000; // 2026-12-20 16:00:00 in UTC+9

// 100 µs each way and 30 µs held by the server, its clock `aheadNs` on.
Reply FixedReply(std::int64_t aheadNs)
{
    Reply reply;
    reply.server = "ntp.example";
    reply.from = *SocketAddress::FromText("192.0.2.7", 123);
    reply.header.version = 4;
    reply.header.mode = 4;
    reply.header.stratum = 2;
    // t1 and t4 are read on the local clock and t2 and t3 on the server's, so only the latter
    // carry aheadNs. The offset is ((t2 - t1) + (t3 - t4)) / 2 = aheadNs, the delay (t4 - t1) -
    // (t3 - t2) = 230 - 30 = 200 µs.
    reply.t1 = NtpTimestamp::FromUnixNs(T1);
    reply.t2 = NtpTimestamp::FromUnixNs(T1 + 100'000 + aheadNs);
    reply.t3 = NtpTimestamp::FromUnixNs(T1 + 130'000 + aheadNs);
    reply.t4 = NtpTimestamp::FromUnixNs(T1 + 230'000);
    return reply;
}
} // namespace

void TestReplyLine::line_data()
{
    QTest::addColumn<Case>("kind");
    QTest::addColumn<QString>("line");
    // The bound is 0.0002 / 2 + 0.25 / 2 + 0.25 = 0.3751 s, and the offset of 0.00004 s lies
    // within it.
    QTest::newRow("in step within the bound: half the delay plus the root distance")
        << Case::InStep
        << "2026-12-20 16:00:00.000230 (+0900) +0.000040 ± 0.375100秒 遅延 0.000200秒 ntp.example 192.0.2.7:123 "
           "s2 閏秒なし NTSなし ローカル時刻は誤差の範囲で合っています";
    QTest::newRow("the server 2 s ahead")
        << Case::Behind
        << "2026-12-20 16:00:00.000230 (+0900) +2.000000 ± 0.000100秒 遅延 0.000200秒 ntp.example 192.0.2.7:123 "
           "s2 閏秒なし NTSなし ローカル時刻は遅れています";
    QTest::newRow("the server 2 s behind")
        << Case::Ahead
        << "2026-12-20 16:00:00.000230 (+0900) -2.000000 ± 0.000100秒 遅延 0.000200秒 ntp.example 192.0.2.7:123 "
           "s2 閏秒なし NTSなし ローカル時刻は進んでいます";
    QTest::newRow("a Kiss-o'-Death: no figures")
        << Case::KissOfDeath
        << "2026-12-20 16:00:00.000230 (+0900) オフセット不明 ntp.example 192.0.2.7:123 s0 未同期 NTSなし "
           "使えない応答です (KoD RATE)";
    QTest::newRow("a repeated authentic reply over IPv6")
        << Case::RepeatedOverNts
        << "2026-12-20 16:00:00.000230 (+0900) -2.000000 ± 0.000100秒 遅延 0.000200秒 ntp.example "
           "[2001:db8::7]:123 s2 閏秒なし NTS認証済み ローカル時刻は進んでいます (重複した応答)";
    QTest::newRow("a leap second announced")
        << Case::LeapSecondAhead
        << "2026-12-20 16:00:00.000230 (+0900) +2.000000 ± 0.000100秒 遅延 0.000200秒 ntp.example 192.0.2.7:123 "
           "s2 閏秒挿入予告 NTSなし ローカル時刻は遅れています";
}

void TestReplyLine::line()
{
    QFETCH(Case, kind);
    QFETCH(QString, line);
    // The kinds not named here, the Kiss-o'-Death and the repeated reply among them, get a server
    // 2 s behind.
    Reply reply = FixedReply(kind == Case::InStep ? 40'000 : kind == Case::Behind || kind == Case::LeapSecondAhead
                                                      ? 2'000'000'000
                                                      : -2'000'000'000);
    switch (kind) {
    case Case::InStep:
        reply.header.rootDelay = 0.25;
        reply.header.rootDispersion = 0.25;
        break;
    case Case::KissOfDeath:
        reply.header.stratum = 0;
        reply.header.leap = 3;
        reply.kissCode = "RATE";
        reply.usability.kissOfDeath = true;
        reply.usability.alarm = true;
        break;
    case Case::RepeatedOverNts:
        reply.from = *SocketAddress::FromText("2001:db8::7", 123);
        // An empty summary is enough for the line to say the reply was authenticated.
        reply.nts = NtsSummary{};
        reply.repeated = true;
        break;
    case Case::LeapSecondAhead:
        reply.header.leap = 1;
        break;
    case Case::Behind:
    case Case::Ahead:
        break;
    }
    QCOMPARE(QString::fromStdString(ReplyLine(reply)), line);
}

QTEST_APPLESS_MAIN(TestReplyLine)
#include "tst_replyline.moc"
