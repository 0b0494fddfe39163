#include <support/fakesntpserver.h>
#include <support/netns.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

// The command line end to end: the real program against a fake server on
// loopback, with no display. Its output and exit status.
class TestQueryCommand : public QObject {
    Q_OBJECT

private slots:
    void exitStatus_data();
    void exitStatus();
    void json_oneObjectPerRequest();
    void text_theWindowsLinesAndASummary();
    void sendWithoutRoute_exitsOne();
    void resourceLimits_neverAbort_data();
    void resourceLimits_neverAbort();
    void noArguments_noDisplay_oneLineAndStatus2();

private:
    struct Run {
        int status = -1;
        QStringList out;
        QString err;
    };
    // Runs the program while this thread's event loop serves `server`; under
    // `limits` (shell ulimit options) when given.
    static Run Query(const QStringList &arguments, const QString &limits = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        process.setProcessEnvironment(environment);
        if (limits.isEmpty())
            process.start(QStringLiteral(SNTPCLIENT_BINARY), arguments);
        else
            process.start(QStringLiteral("sh"), QStringList{"-c", "ulimit " + limits + " && exec \"$0\" \"$@\"",
                                                            QStringLiteral(SNTPCLIENT_BINARY)} + arguments);
        if (!process.waitForStarted(10000))
            return {};
        Run run;
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
            return run;
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
};

void TestQueryCommand::exitStatus_data()
{
    QTest::addColumn<bool>("serverAnswers");
    QTest::addColumn<QString>("port"); // %1: the server's
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastLine");
    QTest::newRow("a reply") << true << "%1" << 0 << "\tルート分散 = 0.0秒";
    QTest::newRow("silence") << false << "%1" << 1 << "★1秒以内にサーバーからの応答がありませんでした。";
    QTest::newRow("bad port") << true << "abc" << 2 << "";
}

void TestQueryCommand::exitStatus()
{
    QFETCH(bool, serverAnswers);
    QFETCH(QString, port);
    QFETCH(int, status);
    QFETCH(QString, lastLine);
    FakeSntpServer server;
    if (!serverAnswers)
        server.Answer = [](const QByteArray &) { return QByteArray(); };
    const Run run = Query({"--query", "127.0.0.1", "-p", port.arg(server.Port()), "-t", "1"});
    QCOMPARE(run.status, status);
    if (status == 2) {
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.startsWith(QStringLiteral("ポート番号「abc」は1から65535までの数字ではありません")),
                 qPrintable(run.err));
        return;
    }
    QCOMPARE(run.out.value(0), QStringLiteral("Udp1.Send..."));
    QCOMPARE(run.out.value(1), QStringLiteral("Udp1_Sent"));
    QCOMPARE(run.out.last(), lastLine);
    QVERIFY(run.err.isEmpty());
}

void TestQueryCommand::json_oneObjectPerRequest()
{
    FakeSntpServer server(0.25); // a quarter second ahead
    int replies = 0;
    // Answer the first and third requests, let the second go unanswered.
    server.Answer = [&replies](const QByteArray &request) {
        return ++replies == 2 ? QByteArray() : FakeSntpServer::ReplyTo(request, 0.25);
    };
    const Run run = Query({"--query", "127.0.0.1", "-p", QString::number(server.Port()), "-j", "-n", "3", "-i",
                           "0", "-t", "1", "-3"});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out.size(), 3);
    const QJsonObject first = QJsonDocument::fromJson(run.out[0].toUtf8()).object();
    QCOMPARE(first.value("server").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(first.value("address").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(first.value("port").toInt(), int(server.Port()));
    QCOMPARE(first.value("version").toInt(), 3);
    QCOMPARE(first.value("stratum").toInt(), 2);
    QCOMPARE(first.value("refid").toString(), QStringLiteral("10.0.0.1"));
    QCOMPARE(first.value("synchronised").toBool(), true);
    QVERIFY(first.value("kod").isNull());
    // The server's clock is the test's own plus a quarter second.
    const double offset = first.value("offset").toDouble();
    QVERIFY2(offset > 0.2 && offset < 0.3, qPrintable(run.out[0]));
    const double roundTrip = first.value("t4").toDouble() - first.value("t1").toDouble();
    QVERIFY(qAbs(first.value("round_trip").toDouble() - roundTrip) < 1e-6);
    QCOMPARE(QJsonDocument::fromJson(run.out[1].toUtf8()).object(),
             QJsonObject({{"server", "127.0.0.1"}, {"error", "timeout"}}));
    QVERIFY(QJsonDocument::fromJson(run.out[2].toUtf8()).object().contains("offset"));
}

void TestQueryCommand::text_theWindowsLinesAndASummary()
{
    FakeSntpServer server;
    const Run run = Query({"--query", "127.0.0.1", "-p", QString::number(server.Port()), "-n", "2", "-i", "0"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.count(QStringLiteral("Udp1.Send...")), 2);
    QCOMPARE(run.out.count(QStringLiteral("■ メッセージを受信しました")), 2);
    QVERIFY2(run.out.last().startsWith(QStringLiteral("n = 2 ")), qPrintable(run.out.last()));
}

void TestQueryCommand::sendWithoutRoute_exitsOne()
{
    // No routes here, so the send fails at once and nothing leaves the machine.
    NETNS_RUN_INSIDE(Netns::Options{false, true});
    const Run run = Query({"--query", "192.0.2.1", "-t", "1"});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out.value(0), QStringLiteral("Udp1.Send..."));
    QVERIFY2(run.out.value(1).startsWith(QStringLiteral("Command1Err:192.0.2.1 への送信に失敗しました(宛先への経路がありません")),
             qPrintable(run.out.join(u'\n')));
}

void TestQueryCommand::resourceLimits_neverAbort_data()
{
    QTest::addColumn<QString>("limits");
    // Too few descriptors for the socket, then for the reader's eventfd; too little address
    // space for the reader's thread and buffers, then for the lookup's thread.
    QTest::newRow("4 descriptors") << "-n 4";
    QTest::newRow("5 descriptors") << "-n 5";
    QTest::newRow("8 descriptors") << "-n 8";
    // Where each of those runs out depends on the build, so a range, finely stepped.
    for (int kilobytes = 60000; kilobytes <= 140000; kilobytes += 4000)
        QTest::newRow(qPrintable(QStringLiteral("%1 KB of address space").arg(kilobytes)))
            << QStringLiteral("-v %1").arg(kilobytes);
}

void TestQueryCommand::resourceLimits_neverAbort()
{
    QFETCH(QString, limits);
#if defined(__SANITIZE_ADDRESS__)
    // Its runtime reserves far more address space than any such limit, and
    // probes memory through a pipe of its own, which few descriptors leave none for.
    QSKIP("the sanitizers' runtime needs more address space and descriptors than these limits give");
#endif
    // Below what loading the program and its libraries needs, it never reaches its own code.
    if (Query({"--version"}, limits).status != 0)
        QSKIP("the limit is below what starting this build needs");
    FakeSntpServer server;
    server.Answer = [](const QByteArray &) { return QByteArray(); };
    const Run run = Query({"--query", "localhost", "-p", QString::number(server.Port()), "-t", "0.2"}, limits);
    // Whatever ran out, the program said so and exited with status 1: never an abort.
    QVERIFY2(!run.err.contains(u"terminate called"), qPrintable(run.err));
    QCOMPARE(run.status, 1);
}

void TestQueryCommand::noArguments_noDisplay_oneLineAndStatus2()
{
    const Run run = Query({});
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err, QStringLiteral("sntpclient: ウィンドウを開くにはディスプレイが必要です。"
                                     "ディスプレイなしで使うには --query ホスト を指定してください (詳しくは --help)\n"));
}

QTEST_GUILESS_MAIN(TestQueryCommand)
#include "tst_querycommand.moc"
