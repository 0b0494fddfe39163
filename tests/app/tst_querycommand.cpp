#include "commandrun.h"

#include <support/kissreply.h>

#include <support/fakesntpserver.h>
#include <support/netns.h>
#include <support/systemfiles.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>


// The command line end to end: the real program against a fake server on
// loopback, with no display. Its output, where each line goes, and its exit status.
class TestQueryCommand : public QObject {
    Q_OBJECT

private slots:
    void exitStatus_data();
    void exitStatus();
    void json_oneObjectPerRequest();
    void json_repeatedReplyHasItsOwnLine();
    void text_oneLinePerReply_data();
    void text_oneLinePerReply();
    void text_theWindowsLinesAndASummary();
    void hosts_askedInTurn();
    void repetition_shortIntervalToAPublicServer_refused_data();
    void repetition_shortIntervalToAPublicServer_refused();
    void repetition_stopsWhenTheServerSaysDeny();
    void nameWithSeveralAddresses_eachTriedAndNamed_data();
    void nameWithSeveralAddresses_eachTriedAndNamed();
    void silentResolver_repetitionEndsWithinTheTimeout();
    void sendWithoutRoute_failureOnStderr();
    void lostOutput_exitsOne_data();
    void lostOutput_exitsOne();
    void brokenPipe_exitsOneWithOneLine_data();
    void brokenPipe_exitsOneWithOneLine();
    void decimalPoint_underACommaLocale();
    void query_mapsNoWindowSystemLibrary();
    void ntsTrustFile_underFewDescriptors_notCalledUnreadable();
    void resourceLimits_neverAbort_data();
    void resourceLimits_neverAbort();
    void noArguments_noDisplay_oneLineAndStatus2();
    void chart_goesToTheWindowsProgram();
};

void TestQueryCommand::exitStatus_data()
{
    QTest::addColumn<QString>("answer"); // "reply", "none", "backwards" or "RATE"
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port"); // %1: the server's, %2: the same in full-width digits
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastOut");
    QTest::addColumn<QString>("firstErr");
    QTest::newRow("a reply") << "reply" << "127.0.0.1" << "%1" << 0 << "\tルート分散 = 0.0秒" << "";
    QTest::newRow("silence") << "none" << "127.0.0.1" << "%1" << 1
                             << "★1秒以内にサーバーからの応答がありませんでした。" << "";
    QTest::newRow("only an unusable reply") << "RATE" << "127.0.0.1" << "%1" << 1 << "\tルート分散 = 0.0秒" << "";
    QTest::newRow("only a reply sent 10 s before it was received")
        << "backwards" << "127.0.0.1" << "%1" << 1 << "\tルート分散 = 0.0秒" << "";
    QTest::newRow("bad port") << "reply" << "127.0.0.1" << "abc" << 2 << ""
                              << "ポート番号「abc」は1から65535までの数字ではありません";
    QTest::newRow("host:port") << "reply" << "127.0.0.1:21300" << "%1" << 2 << ""
                               << "host:port は使えません。ポート番号は -p で指定してください";
    QTest::newRow("unspecified address") << "reply" << "::" << "%1" << 2 << ""
                                         << "「::」はサーバーのアドレスではありません(未指定アドレス)";
    QTest::newRow("full-width address and port") << "reply" << "１２７.０.０.１" << "%2" << 0
                                                  << "\tルート分散 = 0.0秒" << "";
}

void TestQueryCommand::exitStatus()
{
    QFETCH(QString, answer);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, status);
    QFETCH(QString, lastOut);
    QFETCH(QString, firstErr);
    FakeSntpServer server;
    if (answer == u"none")
        server.Answer = [](const QByteArray &) { return QByteArray(); };
    else if (answer == u"backwards")
        server.Answer = [](const QByteArray &request) {
            QByteArray reply = FakeSntpServer::ReplyTo(request, 0);
            qToBigEndian(qFromBigEndian<quint32>(reply.constData() + 40) - 10, reply.data() + 40);
            return reply;
        };
    else if (answer != u"reply")
        server.Answer = [code = answer.toLatin1()](const QByteArray &request) { return KissOfDeathReply(request, code); };
    QString fullWidthPort;
    for (const QChar digit : QString::number(server.Port()))
        fullWidthPort += QChar(digit.unicode() - u'0' + 0xFF10);
    port.replace(QStringLiteral("%1"), QString::number(server.Port())).replace(QStringLiteral("%2"), fullWidthPort);
    const Run run = RunCommandLine({host, "-p", port, "-t", "1", "--log"});
    QVERIFY2(run.status == status, qPrintable(Describe(run)));
    if (status == 2) {
        QVERIFY2(run.out.isEmpty(), qPrintable(Describe(run)));
        QCOMPARE(run.err.value(0), firstErr);
        QCOMPARE(server.requests.size(), 0); // refused before anything was sent
        return;
    }
    QCOMPARE(run.out.value(0), QStringLiteral("Udp1.Send..."));
    QCOMPARE(run.out.value(1), QStringLiteral("Udp1_Sent"));
    QCOMPARE(run.out.last(), lastOut);
    QVERIFY2(run.err.isEmpty(), qPrintable(Describe(run)));
}

void TestQueryCommand::json_oneObjectPerRequest()
{
    FakeSntpServer server(0.25); // a quarter second ahead
    int replies = 0;
    // Answer the first and third requests, let the second go unanswered.
    server.Answer = [&replies](const QByteArray &request) {
        return ++replies == 2 ? QByteArray() : FakeSntpServer::ReplyTo(request, 0.25);
    };
    const Run run = RunCommandLine({"127.0.0.1", "-p", QString::number(server.Port()), "-j", "-n", "3", "-i", "0", "-t",
                           "1", "-3"});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out.size(), 4); // and the summary
    QVERIFY2(run.err.isEmpty(), qPrintable(Describe(run)));
    const QJsonObject first = QJsonDocument::fromJson(run.out[0].toUtf8()).object();
    QCOMPARE(first.value("server").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(first.value("address").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(first.value("port").toInt(), int(server.Port()));
    QCOMPARE(first.value("version").toInt(), 3);
    QCOMPARE(first.value("stratum").toInt(), 2);
    QCOMPARE(first.value("refid").toString(), QStringLiteral("10.0.0.1"));
    QCOMPARE(first.value("synchronised").toBool(), true);
    QCOMPARE(first.value("usable").toBool(), true);
    QCOMPARE(first.value("repeated").toBool(true), false);
    QVERIFY(first.value("kod").isNull());
    QVERIFY(first.value("error").isNull());
    // The server's clock is the test's own plus a quarter second.
    const double offset = first.value("offset").toDouble();
    QVERIFY2(offset > 0.2 && offset < 0.3, qPrintable(run.out[0]));
    const double roundTrip = first.value("t4").toDouble() - first.value("t1").toDouble();
    QVERIFY(qAbs(first.value("round_trip").toDouble() - roundTrip) < 1e-6);
    // A failure has the reply's keys too, null, and the time it was known.
    const QJsonObject timedOut = QJsonDocument::fromJson(run.out[1].toUtf8()).object();
    QCOMPARE(timedOut.keys(), first.keys());
    QCOMPARE(timedOut.value("error").toString(), QStringLiteral("timeout"));
    QCOMPARE(timedOut.value("message").toString(), QStringLiteral("1秒以内にサーバーからの応答がありませんでした。"));
    QCOMPARE(timedOut.value("address").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(timedOut.value("port").toInt(), int(server.Port()));
    QVERIFY(timedOut.value("offset").isNull());
    // The check's time in the UTC+9 frame, near the reply's own arrival.
    const QDateTime arrived = QDateTime::fromString(first.value("time").toString(), Qt::ISODateWithMs);
    const QDateTime gaveUp = QDateTime::fromString(timedOut.value("time").toString(), Qt::ISODateWithMs);
    QVERIFY2(first.value("time").toString().endsWith(u"+09:00") && arrived.isValid(), qPrintable(run.out[0]));
    QVERIFY2(qAbs(arrived.toMSecsSinceEpoch() / 1e3 - first.value("t4").toDouble()) < 0.001, qPrintable(run.out[0]));
    QVERIFY2(gaveUp.isValid() && gaveUp >= arrived, qPrintable(run.out[1]));
    QVERIFY(QJsonDocument::fromJson(run.out[2].toUtf8()).object().value("offset").isDouble());
    // Two usable samples of three requests: too few for a drift.
    QCOMPARE(run.out[3], QStringLiteral("{\"summary\": {\"server\": \"127.0.0.1\", \"port\": %1, \"requests\": 3, "
                                        "\"n\": 2, \"lost\": 1, \"drift_ppm\": null, \"drift_ppm_error\": null}}")
                             .arg(server.Port()));
}

void TestQueryCommand::json_repeatedReplyHasItsOwnLine()
{
    // The server answers twice; the second copy is analysed and shown, marked, as the window shows it.
    FakeSntpServer server;
    server.Answer = [&server](const QByteArray &request) {
        const QByteArray reply = FakeSntpServer::ReplyTo(request, 0);
        QTimer::singleShot(0, &server, [&server, reply] { server.SendToClient(reply); });
        return reply;
    };
    const Run run = RunCommandLine({"127.0.0.1", "-p", QString::number(server.Port()), "-j", "-n", "2", "-i", "0.5"});
    QVERIFY2(run.status == 0, qPrintable(Describe(run)));
    QList<bool> repeated;
    for (const QString &line : run.out)
        repeated << QJsonDocument::fromJson(line.toUtf8()).object().value("repeated").toBool();
    // The second copy of the last reply may come after the run has ended.
    QVERIFY2(repeated.size() >= 3 && repeated.mid(0, 3) == (QList<bool>{false, true, false}),
             qPrintable(Describe(run)));
}

void TestQueryCommand::text_theWindowsLinesAndASummary()
{
    FakeSntpServer server;
    const Run run = RunCommandLine({"127.0.0.1", "-p", QString::number(server.Port()), "-n", "2", "-i", "0", "--log"});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.count(QStringLiteral("Udp1.Send...")), 2);
    QCOMPARE(run.out.count(QStringLiteral("■ メッセージを受信しました")), 2);
    QVERIFY2(run.out.last().startsWith(QStringLiteral("n = 2 ")), qPrintable(run.out.last()));
}

void TestQueryCommand::text_oneLinePerReply_data()
{
    QTest::addColumn<QString>("answer"); // "reply", "none" or a Kiss-o'-Death code
    QTest::addColumn<QString>("extra");  // more arguments
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");    // the pattern of the one line after its time, %1 the port; empty: none
    QTest::addColumn<QString>("err");    // the first line on stderr
    const QString figures = QStringLiteral("\\+0\\.2\\d{5} ± 0\\.\\d{6}秒 遅延 0\\.\\d{6}秒 ");
    QTest::newRow("a reply, the server a quarter second ahead")
        << "reply" << "" << 0 << figures + "127\\.0\\.0\\.1 127\\.0\\.0\\.1:%1 s2 閏秒なし NTSなし ローカル時刻は遅れています" << "";
    QTest::newRow("verbose: the log on stderr besides")
        << "reply" << "-v" << 0 << figures + ".* ローカル時刻は遅れています" << "Udp1.Send...";
    QTest::newRow("a Kiss-o'-Death: no figures, and why")
        << "RATE" << "" << 1 << "オフセット不明 127\\.0\\.0\\.1 127\\.0\\.0\\.1:%1 s0 未同期 NTSなし 使えない応答です \\(KoD RATE\\)"
        << "";
    QTest::newRow("silence: the host and why, on stderr")
        << "none" << "" << 1 << "" << "sntpclient: 127.0.0.1: 1秒以内にサーバーからの応答がありませんでした。";
}

void TestQueryCommand::text_oneLinePerReply()
{
    QFETCH(QString, answer);
    QFETCH(QString, extra);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    FakeSntpServer server(0.25);
    if (answer == u"none")
        server.Answer = [](const QByteArray &) { return QByteArray(); };
    else if (answer != u"reply")
        server.Answer = [code = answer.toLatin1()](const QByteArray &request) { return KissOfDeathReply(request, code); };
    QStringList arguments{"127.0.0.1", "-p", QString::number(server.Port()), "-t", "1"};
    if (!extra.isEmpty())
        arguments << extra;
    const Run run = RunCommandLine(arguments);
    QVERIFY2(run.status == status, qPrintable(Describe(run)));
    QCOMPARE(run.err.value(0), err);
    if (out.isEmpty()) {
        QVERIFY2(run.out.isEmpty(), qPrintable(Describe(run)));
        return;
    }
    QCOMPARE(run.out.size(), 1);
    const QRegularExpression line(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{6}) \\(\\+0900\\) ")
                                  + out.arg(server.Port()) + u'$');
    const QRegularExpressionMatch match = line.match(run.out[0]);
    QVERIFY2(match.hasMatch(), qPrintable(Describe(run)));
    // The arrival in the UTC+9 frame, whatever the machine's zone: within a minute of now.
    QDateTime shown = QDateTime::fromString(match.captured(1).chopped(3), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    shown.setTimeSpec(Qt::UTC); // read as a UTC time, then compared with UTC moved nine hours on
    QVERIFY2(shown.isValid() && qAbs(shown.secsTo(QDateTime::currentDateTimeUtc().addSecs(9 * 3600))) < 60,
             qPrintable(match.captured(1)));
}

void TestQueryCommand::hosts_askedInTurn()
{
    // Two names of one server; the second host is not answered.
    FakeSntpServer server;
    server.Answer = [&server](const QByteArray &request) {
        return server.requests.size() == 1 ? FakeSntpServer::ReplyTo(request, 0) : QByteArray();
    };
    const Run run = RunCommandLine({"127.0.0.1", "--query", "::ffff:127.0.0.1", "-p", QString::number(server.Port()), "-j",
                           "-t", "0.5"});
    QVERIFY2(run.status == 1, qPrintable(Describe(run)));
    QCOMPARE(run.out.size(), 3); // and the verdict of the two, from the one that answered
    const QJsonObject consensus = QJsonDocument::fromJson(run.out[2].toUtf8()).object().value("consensus").toObject();
    QCOMPARE(consensus.value("truechimers").toArray().size(), 1);
    const QJsonObject first = QJsonDocument::fromJson(run.out[0].toUtf8()).object();
    const QJsonObject second = QJsonDocument::fromJson(run.out[1].toUtf8()).object();
    QCOMPARE(first.value("server").toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(first.value("offset").isDouble());
    QCOMPARE(second.value("server").toString(), QStringLiteral("::ffff:127.0.0.1"));
    QCOMPARE(second.value("error").toString(), QStringLiteral("timeout"));
    QCOMPARE(server.requests.size(), 2);
}

void TestQueryCommand::repetition_shortIntervalToAPublicServer_refused_data()
{
    QTest::addColumn<QString>("host");
    // Documentation addresses: refused before anything is sent, so nothing goes there.
    QTest::newRow("IPv4") << "192.0.2.1";
    QTest::newRow("IPv6") << "2001:db8::1";
}

void TestQueryCommand::repetition_shortIntervalToAPublicServer_refused()
{
    // No routes here: were anything sent after all, it would fail, never leave the machine.
    NETNS_RUN_INSIDE(Netns::Options{false, true});
    QFETCH(QString, host);
    const Run run = RunCommandLine({host, "-n", "2", "-i", "14.9"});
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err, QStringList{"間隔14.9秒は短すぎます: " + host + " (" + host
                                  + ") は自分のネットワークの外のサーバーなので、繰り返す要求は15秒以上あけてください (-i 15)"});
}

void TestQueryCommand::repetition_stopsWhenTheServerSaysDeny()
{
    FakeSntpServer server;
    server.Answer = [](const QByteArray &request) { return KissOfDeathReply(request, "DENY"); };
    const Run run = RunCommandLine({"127.0.0.1", "-p", QString::number(server.Port()), "-n", "3", "-i", "0", "--log"});
    QVERIFY2(run.status == 1, qPrintable(Describe(run)));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(run.out.count(QStringLiteral("★サーバーから送信停止を求められたため、以後の要求を中止します。(KoDコード = DENY)")), 1);
}

void TestQueryCommand::nameWithSeveralAddresses_eachTriedAndNamed_data()
{
    QTest::addColumn<QStringList>("addresses"); // of dual.test in the hosts file
    QTest::addColumn<QString>("options");
    QTest::newRow("two addresses, the server on one") << QStringList{"::1", "127.0.0.1"} << "";
    QTest::newRow("three addresses, the server on one") << QStringList{"127.0.0.3", "127.0.0.2", "127.0.0.1"} << "";
    QTest::newRow("every address, each reported") << QStringList{"127.0.0.3", "127.0.0.2", "127.0.0.1"} << "--all";
}

void TestQueryCommand::nameWithSeveralAddresses_eachTriedAndNamed()
{
    // This namespace's hosts file is the test's own; its loopback carries all of it.
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    QFETCH(QStringList, addresses);
    QFETCH(QString, options);
    QTemporaryFile hosts;
    QVERIFY2(SystemFiles::BindOver("/etc/hosts", SystemFiles::HostsNaming("dual.test", addresses), hosts),
             std::strerror(errno));
    // The resolver sorts a name's addresses (RFC 6724): the server is on the one it puts last.
    const QStringList order = SystemFiles::ResolvedAddresses("dual.test");
    QCOMPARE(order.size(), addresses.size());
    FakeSntpServer server(0, QHostAddress(order.last()));

    QStringList arguments{"dual.test", "-p", QString::number(server.Port()), "-t", "0.5", "-j"};
    if (!options.isEmpty())
        arguments << options;
    const Run run = RunCommandLine(arguments);
    QVERIFY2(run.status == (options.isEmpty() ? 0 : 1), qPrintable(Describe(run)));
    QCOMPARE(server.requests.size(), 1);
    if (options.isEmpty()) {
        // One line: the reply from the last address, after the fallback lines on stderr.
        QCOMPARE(run.out.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(run.out[0].toUtf8()).object().value("address").toString(), order.last());
        return;
    }
    // --all: one line per address, the silent ones as timeouts naming their address, then the verdict.
    QCOMPARE(run.out.size(), addresses.size() + 1);
    QVERIFY(QJsonDocument::fromJson(run.out.last().toUtf8()).object().contains("consensus"));
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QJsonObject line = QJsonDocument::fromJson(run.out[i].toUtf8()).object();
        QCOMPARE(line.value("address").toString(), order[i]);
        QCOMPARE(line.value("error").toString(), i + 1 < order.size() ? QStringLiteral("timeout") : QString());
    }
}

void TestQueryCommand::silentResolver_repetitionEndsWithinTheTimeout()
{
    NETNS_RUN_INSIDE(Netns::Options{true, true});
    // This namespace's resolver is a socket on 127.0.0.53 that swallows every query.
    QUdpSocket resolver;
    QVERIFY(resolver.bind(QHostAddress(QStringLiteral("127.0.0.53")), 53));
    QTemporaryFile resolvConf;
    QVERIFY2(SystemFiles::BindOver("/etc/resolv.conf", SystemFiles::SilentResolver, resolvConf), std::strerror(errno));
    // Three requests, each bounded by the second's timeout, however long the resolver would take.
    const Run run = RunCommandLine({"time.unanswered.example", "-n", "3", "-i", "0", "-t", "1", "-j"});
    QVERIFY2(run.status == 1, qPrintable(Describe(run)));
    QVERIFY(!run.out.isEmpty());
    for (const QString &line : run.out)
        QCOMPARE(QJsonDocument::fromJson(line.toUtf8()).object().value("error").toString(), QStringLiteral("lookup_timeout"));
}

void TestQueryCommand::sendWithoutRoute_failureOnStderr()
{
    // No routes here, so the send fails at once and nothing leaves the machine.
    NETNS_RUN_INSIDE(Netns::Options{false, true});
    const Run log = RunCommandLine({"192.0.2.1", "-t", "1", "--log"});
    QCOMPARE(log.status, 1);
    QCOMPARE(log.out, QStringList{"Udp1.Send..."});
    QCOMPARE(log.err.size(), 1);
    QVERIFY2(log.err[0].startsWith(QStringLiteral("Command1Err:192.0.2.1 への送信に失敗しました(宛先への経路がありません")),
             qPrintable(Describe(log)));
    // The default text names no control of the window.
    const Run text = RunCommandLine({"192.0.2.1", "-t", "1"});
    QCOMPARE(text.status, 1);
    QVERIFY(text.out.isEmpty());
    QCOMPARE(text.err.size(), 1);
    QVERIFY2(text.err[0].startsWith(QStringLiteral("sntpclient: 192.0.2.1: 192.0.2.1 への送信に失敗しました(宛先への経路がありません")),
             qPrintable(Describe(text)));

    const Run json = RunCommandLine({"192.0.2.1", "-t", "1", "-j"});
    QCOMPARE(json.status, 1);
    QVERIFY(json.err.isEmpty());
    const QJsonObject failure = QJsonDocument::fromJson(json.out.value(0).toUtf8()).object();
    QCOMPARE(failure.value("error").toString(), QStringLiteral("no_route"));
    QCOMPARE(failure.value("address").toString(), QStringLiteral("192.0.2.1"));
    QVERIFY(failure.value("message").toString().contains(u"経路がありません"));
}

void TestQueryCommand::lostOutput_exitsOne_data()
{
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<QStringList>("err"); // none where stderr is closed too
    QTest::newRow("stdout on a full device")
        << ">/dev/full" << QStringList{"sntpclient: 出力を書き込めません(No space left on device)"};
    QTest::newRow("stdout closed") << ">&-" << QStringList{"sntpclient: 標準出力が閉じているため、結果を書き込めません"};
    QTest::newRow("stdout and stderr closed") << ">&- 2>&-" << QStringList{};
    QTest::newRow("every standard descriptor closed") << "<&- >&- 2>&-" << QStringList{};
}

void TestQueryCommand::lostOutput_exitsOne()
{
    QFETCH(QString, redirection);
    QFETCH(QStringList, err);
    FakeSntpServer server;
    for (const bool json : {false, true}) {
        QStringList arguments{"127.0.0.1", "-p", QString::number(server.Port()), "-n", "2", "-i", "0.2"};
        if (json)
            arguments << "-j";
        // exec's own redirection applies to the program, not to the shell's stderr.
        const Run run = RunCommandLine(arguments, QStringLiteral("exec %1;").arg(redirection));
        QVERIFY2(run.status == 1, qPrintable(Describe(run)));
        QCOMPARE(run.err, err);
    }
}

void TestQueryCommand::brokenPipe_exitsOneWithOneLine_data()
{
    QTest::addColumn<bool>("ignored"); // SIGPIPE, as services often run
    QTest::newRow("SIGPIPE at its default") << false;
    QTest::newRow("SIGPIPE ignored") << true;
}

void TestQueryCommand::brokenPipe_exitsOneWithOneLine()
{
    QFETCH(bool, ignored);
    FakeSntpServer server;
    for (const bool json : {false, true}) {
        int pipe[2];
        QVERIFY(::pipe2(pipe, O_CLOEXEC) == 0);
        ::close(pipe[0]); // the reader has gone before the first line
        QProcess process;
        process.setChildProcessModifier([write = pipe[1], ignored] {
            ::dup2(write, STDOUT_FILENO);
            std::signal(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
        });
        QStringList arguments{"127.0.0.1", "-p", QString::number(server.Port()), "-n", "2", "-i", "0.2"};
        if (json)
            arguments << "-j";
        process.start(QStringLiteral(SNTPCLIENT_BINARY), arguments);
        ::close(pipe[1]);
        // Waited for with this thread's event loop running, so that the server answers and the reply's line meets the pipe.
        QVERIFY2(QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 30000),
                 "the program did not end within 30 s");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QStringLiteral("sntpclient: 出力を書き込めません(Broken pipe)\n"));
    }
}

void TestQueryCommand::decimalPoint_underACommaLocale()
{
    if (!QFileInfo::exists(QStringLiteral(SNTP_COMMA_LOCALE_DIR "/de_DE.UTF-8")))
        QSKIP("no de_DE.UTF-8 locale could be made in the build tree");
    FakeSntpServer server;
    QProcessEnvironment german;
    german.insert(QStringLiteral("LOCPATH"), QStringLiteral(SNTP_COMMA_LOCALE_DIR));
    german.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    german.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    const Run run = RunCommandLine({"127.0.0.1", "-p", QString::number(server.Port()), "-n", "2", "-i", "0.5", "-t", "1.5",
                           "-j"},
                          {}, german);
    QVERIFY2(run.status == 0, qPrintable(Describe(run)));
    QCOMPARE(run.out.size(), 3); // two replies and the summary
    // Numbers go out with a point, whatever the locale.
    QVERIFY2(run.out[0].contains(QRegularExpression(QStringLiteral("\"offset\": -?\\d+\\.\\d{9},"))),
             qPrintable(run.out[0]));
}

void TestQueryCommand::query_mapsNoWindowSystemLibrary()
{
    FakeSntpServer server;
    server.Answer = [](const QByteArray &) { return QByteArray(); };
    QProcess process;
    process.start(QStringLiteral(SNTPCLIENT_BINARY), {"127.0.0.1", "-p", QString::number(server.Port()), "-t", "5"});
    QVERIFY(process.waitForStarted(10000));
    // Once the request is out the program has loaded all it will.
    QTRY_VERIFY_WITH_TIMEOUT(server.requests.size() == 1, 10000);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromUtf8(maps.readAll());
    process.kill();
    process.waitForFinished(5000);
    QVERIFY(mapped.contains(u"libQt6Core"));
    for (const char *library : {"libQt6Gui", "libQt6Widgets", "libQt6Charts", "libX11", "libEGL", "libfontconfig"})
        QVERIFY2(!mapped.contains(QLatin1String(library)), library);
}

void TestQueryCommand::ntsTrustFile_underFewDescriptors_notCalledUnreadable()
{
    const QString trustFile = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    if (!QFileInfo(trustFile).isReadable())
        QSKIP("no system CA bundle to give as --nts-ca");
#if defined(__SANITIZE_ADDRESS__)
    // Their runtime probes memory through a pipe of its own, which so few descriptors leave none for.
    QSKIP("the sanitizers' runtime needs more descriptors than these limits give");
#endif
    // Where the descriptors run out at the trust file depends on the build: a range, one by one.
    bool named = false;
    for (int descriptors = 5; descriptors <= 16; ++descriptors) {
        const Run run = RunCommandLine({"127.0.0.1", "--nts", "--nts-port", "1", "--nts-ca", trustFile, "-t", "1", "-j"},
                                       QStringLiteral("ulimit -n %1 &&").arg(descriptors));
        const QString said = run.out.join(u'\n') + run.err.join(u'\n');
        QVERIFY2(!said.contains(u"nts_ca_unreadable"), qPrintable(Describe(run)));
        named = named || said.contains(u"nts_no_resources");
    }
    if (!named) // the sanitizers' build needs more descriptors to start than the load comes to
        QSKIP("no limit here made the trust file's load the one to run out of descriptors");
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
    if (RunCommandLine({"--version"}, QStringLiteral("ulimit %1 &&").arg(limits)).status != 0)
        QSKIP("the limit is below what starting this build needs");
    FakeSntpServer server;
    server.Answer = [](const QByteArray &) { return QByteArray(); };
    const Run run = RunCommandLine({"localhost", "-p", QString::number(server.Port()), "-t", "0.2"},
                          QStringLiteral("ulimit %1 &&").arg(limits));
    // Whatever ran out, the program said so and exited with status 1: never an abort.
    QVERIFY2(!run.err.join(u'\n').contains(u"terminate called"), qPrintable(Describe(run)));
    QVERIFY2(run.status == 1, qPrintable(Describe(run)));
}

void TestQueryCommand::noArguments_noDisplay_oneLineAndStatus2()
{
    const Run run = RunCommandLine({});
    QCOMPARE(run.status, 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.err, QStringList{"sntpclient: ウィンドウを開くにはディスプレイが必要です。"
                                  "ディスプレイなしで使うには sntpclient ホスト のようにサーバーを指定してください"
                                  " (詳しくは sntpclient --help)"});
}

void TestQueryCommand::chart_goesToTheWindowsProgram()
{
    // The chart viewer reads the file first, before it needs a display.
    const Run run = RunCommandLine({"--chart", "/nonexistent/samples.csv"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.value(0).contains(u"/nonexistent/samples.csv"), qPrintable(Describe(run)));
}

QTEST_GUILESS_MAIN(TestQueryCommand)
#include "tst_querycommand.moc"
