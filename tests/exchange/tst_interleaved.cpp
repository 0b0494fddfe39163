#include "exchangetestsupport.h"

#include <exchange/message.h>
#include <exchange/ntptimestamp.h>
#include <exchange/precise.h>
#include <exchange/session.h>

#include <QtTest>

#include <map>
#include <vector>

// Repeated presses in interleaved mode against a server of the test's own on
// one clock with this machine, whose reply leaves 8 µs after the transmit
// time it writes: answered in interleaved form, a sample is the earlier
// exchange's with the server's true transmit time, and the 8 µs are gone.
class TestInterleaved : public QObject {
    Q_OBJECT

private slots:
    void presses_askAboutTheEarlierReply_data();
    void presses_askAboutTheEarlierReply();
    void reply_echoingAnythingButTheReceiveBits_isIgnored();
};

namespace {
const SocketAddress Server = Address("127.0.0.1", 123);
constexpr std::int64_t Us = 1000;
constexpr std::int64_t OutwardNs = 10 * Us;  // t2 - t1
constexpr std::int64_t ServingNs = 20 * Us;  // written t3 - t2
constexpr std::int64_t LateSendNs = 8 * Us;  // the true send after the written t3
constexpr std::int64_t BackNs = 10 * Us;     // t4 - the true send

enum class Serves { Interleaved, InterleavedFromTheSecond, BasicOnly };

// The server: answers each request as chronyd does, remembering the true
// transmit time of each reply by the receive timestamp it wrote in it.
class FakeServer {
public:
    explicit FakeServer(Serves serves) : serves(serves) {}

    // The reply to `request`, which left at `sentNs`; its arrival in `arrivalNs`.
    ByteString Answer(const ByteString &request, std::int64_t sentNs, std::int64_t *arrivalNs)
    {
        const NtpTimestamp originate = NtpTimestamp::Read(request, Message::OriginateOffset);
        const auto earlier = sent.find(Key(originate));
        const bool inKind = serves != Serves::BasicOnly && earlier != sent.end()
                            && !(serves == Serves::InterleavedFromTheSecond && answers++ == 0);
        const std::int64_t received = sentNs + OutwardNs;
        const std::int64_t written = received + ServingNs;
        ByteString reply = MakeReply(request, ServerTime::UnixNs(received),
                                     inKind ? ServerTime::UnixNs(earlier->second) : ServerTime::UnixNs(written));
        if (inKind) // the originate timestamp echoes the request's receive timestamp
            std::copy(request.begin() + Message::ReceiveOffset, request.begin() + Message::ReceiveOffset + 8,
                      reply.begin() + Message::OriginateOffset);
        sent[Key(NtpTimestamp::Read(reply, Message::ReceiveOffset))] = written + LateSendNs;
        *arrivalNs = written + LateSendNs + BackNs;
        return reply;
    }

private:
    static std::uint64_t Key(const NtpTimestamp &t) { return std::uint64_t(t.seconds) << 32 | t.fraction; }
    Serves serves;
    int answers = 0;
    std::map<std::uint64_t, std::int64_t> sent;
};

// 2004-10-03 16:30:15 UTC plus `ns`, the tick counter at 1000 + its milliseconds.
Instant At(std::int64_t ns)
{
    Instant instant;
    instant.tick = std::uint32_t(1000 + ns / 1'000'000);
    instant.realtimeNs = 1096821015000 * 1'000'000 + ns;
    instant.utc = Utc(2004, 10, 3, 16, 30, int(15 + ns / 1'000'000'000), int(ns / 1'000'000 % 1000));
    return instant;
}

struct Press {
    std::int64_t sentNs = 0;
    std::int64_t arrivalNs = 0;
    ByteString request;
    std::optional<Reply> reply;
    QStringList log;
};

// `count` presses 200 ms apart, each answered.
std::vector<Press> Presses(Session &session, FakeServer &server, int count)
{
    std::vector<Press> presses;
    session.Load();
    session.Ready();
    for (int i = 0; i < count; ++i) {
        const std::int64_t startNs = i * 200'000'000LL;
        Press press;
        session.Press("127.0.0.1", "123", false, At(startNs).tick);
        press.request = session.Resolved({Address("127.0.0.1", 0)}, true, At(startNs)).send->payload;
        press.sentNs = At(startNs).realtimeNs + Us;
        session.Sent(press.sentNs);
        const ByteString reply = server.Answer(press.request, press.sentNs, &press.arrivalNs);
        Effects effects = session.Received(Server, reply, At(press.arrivalNs - At(0).realtimeNs));
        press.reply = effects.reply;
        press.log = Lines(effects.log);
        presses.push_back(std::move(press));
    }
    return presses;
}

std::int64_t OffsetNs(const Reply &reply)
{
    return ComparePrecisely(reply.t1.UnixNs(), reply.t2.UnixNs(), reply.t3.UnixNs(), reply.t4.UnixNs()).offset;
}
} // namespace

void TestInterleaved::presses_askAboutTheEarlierReply_data()
{
    QTest::addColumn<bool>("asked");                 // the session's option
    QTest::addColumn<Serves>("serves");
    QTest::addColumn<QString>("modes");              // each reply: b basic, i interleaved
    QTest::addColumn<QString>("requests");           // each request: b basic, i interleaved
    QTest::newRow("a server that serves it") << true << Serves::Interleaved << "biiii" << "biiii";
    QTest::newRow("a server whose first answer is basic") << true << Serves::InterleavedFromTheSecond << "bbiii"
                                                          << "biiii";
    QTest::newRow("a basic server: two asked, then basic") << true << Serves::BasicOnly << "bbbbb" << "biibb";
    QTest::newRow("not asked (the window)") << false << Serves::Interleaved << "bbbbb" << "bbbbb";
}

void TestInterleaved::presses_askAboutTheEarlierReply()
{
    QFETCH(bool, asked);
    QFETCH(Serves, serves);
    QFETCH(QString, modes);
    QFETCH(QString, requests);
    SessionOptions options;
    options.interleaved = asked;
    Session session(options);
    FakeServer server(serves);
    const std::vector<Press> presses = Presses(session, server, int(modes.size()));

    int refusals = 0;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        const Press &press = presses[i];
        const QString row = QStringLiteral("press %1").arg(i);
        QVERIFY2(press.reply, qPrintable(row + ": " + press.log.join(u'\n')));
        refusals += int(press.reply->interleavingRefused);
        const NtpTimestamp originate = NtpTimestamp::Read(press.request, Message::OriginateOffset);
        const NtpTimestamp receive = NtpTimestamp::Read(press.request, Message::ReceiveOffset);
        if (requests[i] == u'i') {
            // Asks about the reply before, by the receive timestamp the server wrote in it.
            QCOMPARE(originate, NtpTimestamp::Read(presses[i - 1].reply->data, Message::ReceiveOffset));
            QVERIFY2(!receive.IsZero(), qPrintable(row));
        } else {
            QVERIFY2(originate.IsZero() && receive.IsZero(), qPrintable(row));
        }
        QCOMPARE(press.reply->interleaved, modes[i] == u'i');
        if (modes[i] == u'i') {
            // The earlier exchange's times, and the server's true send: no error left.
            const Press &earlier = presses[i - 1];
            QCOMPARE(press.reply->t1.UnixNs(), earlier.sentNs);
            QCOMPARE(press.reply->t2, NtpTimestamp::Read(earlier.reply->data, Message::ReceiveOffset));
            QCOMPARE(press.reply->t4.UnixNs(), earlier.arrivalNs);
            QCOMPARE(OffsetNs(*press.reply), std::int64_t(0));
        } else {
            // Basic: the server's late send counts against the local clock.
            QCOMPARE(OffsetNs(*press.reply), -LateSendNs / 2);
        }
    }
    QCOMPARE(refusals, serves == Serves::BasicOnly && asked ? 1 : 0);
}

void TestInterleaved::reply_echoingAnythingButTheReceiveBits_isIgnored()
{
    SessionOptions options;
    options.interleaved = true;
    Session session(options);
    FakeServer server(Serves::Interleaved);
    const std::vector<Press> first = Presses(session, server, 1);
    session.Press("127.0.0.1", "123", false, At(200'000'000).tick);
    const ByteString request = session.Resolved({Address("127.0.0.1", 0)}, true, At(200'000'000)).send->payload;
    session.Sent(At(200'000'000).realtimeNs);
    std::int64_t arrivalNs = 0;
    ByteString reply = server.Answer(request, At(200'000'000).realtimeNs, &arrivalNs);
    // A forger who saw the earlier reply echoes what it carried.
    std::copy(first[0].reply->data.begin() + Message::TransmitOffset,
              first[0].reply->data.begin() + Message::TransmitOffset + 8, reply.begin() + Message::OriginateOffset);
    const Effects effects = session.Received(Server, reply, At(arrivalNs - At(0).realtimeNs));
    QVERIFY(!effects.reply);
    QVERIFY(Lines(effects.log).contains(QString::fromUtf8("★受信データは送信データへの応答ではありませんので無視します。")));
}

QTEST_GUILESS_MAIN(TestInterleaved)
#include "tst_interleaved.moc"
