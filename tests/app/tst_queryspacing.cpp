#include <support/kissreply.h>

#include <querycommand.h>

#include <support/fakeclock.h>
#include <support/fakesntpserver.h>

#include <QtTest>

#include <cstdio>

// Repeated requests start once an interval, counted from the previous
// request's start: the wait the command arms after a reply, read on an
// injected clock, so no timing is measured.
class TestQuerySpacing : public QObject {
    Q_OBJECT

private slots:
    void waitAfterReply_isTheIntervalLessTheTimeSpent_data();
    void waitAfterReply_isTheIntervalLessTheTimeSpent();
};

void TestQuerySpacing::waitAfterReply_isTheIntervalLessTheTimeSpent_data()
{
    QTest::addColumn<int>("replyAfterMs");
    QTest::addColumn<bool>("rate"); // the reply is a RATE Kiss-o'-Death
    QTest::addColumn<int>("armedMs");
    // -i 1.
    QTest::newRow("reply at once") << 0 << false << 1000;
    QTest::newRow("reply after 300 ms") << 300 << false << 700;
    QTest::newRow("reply just before the interval") << 999 << false << 1;
    QTest::newRow("reply after the interval") << 1500 << false << 0;
    QTest::newRow("RATE doubles the interval") << 300 << true << 1700;
}

void TestQuerySpacing::waitAfterReply_isTheIntervalLessTheTimeSpent()
{
    QFETCH(int, replyAfterMs);
    QFETCH(bool, rate);
    QFETCH(int, armedMs);
    FakeSntpServer server;
    server.Answer = [](const QByteArray &) { return QByteArray(); }; // the test answers
    QueryOptions options;
    options.hosts = {QStringLiteral("127.0.0.1")};
    options.port = QString::number(server.Port());
    options.count = 2;
    options.intervalSeconds = 1;
    options.timeoutSeconds = 3;
    std::FILE *sink = std::fopen("/dev/null", "w");
    QVERIFY(sink);
    {
        QueryCommand command(options, sink, sink);
        FakeClock clock;
        command.SetClock(clock.Source());
        command.Start();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, 10000);
        clock.AdvanceMs(replyAfterMs);
        const QByteArray &request = server.requests.first();
        server.SendToClient(rate ? KissOfDeathReply(request, "RATE") : FakeSntpServer::ReplyTo(request, 0));
        QTRY_VERIFY_WITH_TIMEOUT(command.LastWaitMs().has_value(), 10000);
        QCOMPARE(*command.LastWaitMs(), armedMs);
    }
    std::fclose(sink);
}

QTEST_GUILESS_MAIN(TestQuerySpacing)
#include "tst_queryspacing.moc"
