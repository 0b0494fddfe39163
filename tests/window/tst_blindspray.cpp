#include "entrycheck.h"

#include <app/commandrun.h>
#include <support/blindsprayer.h>
#include <support/fakesntpserver.h>
#include <support/netns.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cmath>

namespace {
const QString Ignored = QString::fromUtf8("★受信データは送信データへの応答ではありませんので無視します。");
// The genuine server answers this long after the request came, which gives a
// sprayer that guesses right every chance to be first.
constexpr int GenuineDelayMs = 20;
constexpr double HourSeconds = 3600;

// Answers each request only after GenuineDelayMs, as a server that far away would.
void AnswerLate(FakeSntpServer &server, double serverAhead)
{
    server.Answer = [&server, serverAhead](const QByteArray &request) {
        QTimer::singleShot(GenuineDelayMs, &server, [&server, request, serverAhead] {
            server.SendToClient(FakeSntpServer::ReplyTo(request, serverAhead));
        });
        return QByteArray();
    };
}
} // namespace

// A blind forger on a raw socket, who knows the uptime and the client's port
// but never sees a request, sprays guessed replies while the genuine server
// answers late: the window and the command line take only the genuine reply.
class TestBlindSpray : public QObject {
    Q_OBJECT

private slots:
    void window_takesOnlyTheGenuineReply();
    void commandLine_takesOnlyTheGenuineReply_data();
    void commandLine_takesOnlyTheGenuineReply();
};

void TestBlindSpray::window_takesOnlyTheGenuineReply()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    FakeSntpServer server;
    AnswerLate(server, 0);
    BlindSprayer sprayer(server.Port(), HourSeconds);
    QVERIFY2(sprayer.Error().isEmpty(), qPrintable(sprayer.Error()));

    sntpfrm window;
    int ignored = 0;
    QList<double> offsets;
    int repeated = 0;
    int ended = 0;
    connect(&window.Runner, &CheckRunner::Logged, this, [&](const std::string &line) {
        ignored += QString::fromStdString(line) == Ignored;
    });
    connect(&window.Runner, &CheckRunner::Replied, this, [&](const Reply &reply) {
        offsets << reply.comparison.offset;
        repeated += reply.repeated;
    });
    connect(&window.Runner, &CheckRunner::PressEnded, this, [&] { ++ended; });
    QVERIFY(QTest::qWaitFor([&] { return window.Command1->isEnabled(); }, 30000));
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(server.Port()));

    constexpr int Presses = 10;
    for (int press = 0; press < Presses; ++press) {
        window.Command1->click();
        QVERIFY2(QTest::qWaitFor([&] { return ended == press + 1 && window.Command1->isEnabled(); }, 30000),
                 "waited 30 s for the press to end");
    }
    // No forgery took a press, and no reply was taken twice. Under load the
    // spray can crowd a genuine reply out of the socket's buffer; such a press
    // times out, which costs the check but hands the forger nothing.
    QVERIFY2(!offsets.isEmpty(), "no press got the genuine reply");
    QVERIFY(offsets.size() <= Presses);
    for (const double offset : offsets)
        QVERIFY2(std::abs(offset) < 1, qPrintable(QString::number(offset)));
    QCOMPARE(repeated, 0);
    // The spray did reach the window.
    QVERIFY(ignored > 0);
}

void TestBlindSpray::commandLine_takesOnlyTheGenuineReply_data()
{
    QTest::addColumn<double>("genuineAhead");
    QTest::addColumn<double>("forgedAhead");
    QTest::addColumn<bool>("deny");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line"); // the start of each genuine run's only line; JSON when empty

    QTest::newRow("JSON, forgeries an hour ahead")
        << 0.0 << HourSeconds << false << QStringList{"-n", "10", "-i", "0.1", "-j"} << 1 << 0 << QString();
    QTest::newRow("JSON, forged DENY does not end the repetition")
        << 0.0 << 0.0 << true << QStringList{"-n", "10", "-i", "0.1", "-j"} << 1 << 0 << QString();
    QTest::newRow("plugin, genuine an hour off, forgeries in step")
        << HourSeconds << 0.0 << false << QStringList{"-w", "60", "-c", "120"} << 5 << 2
        << "NTP CRITICAL: Offset 3600";
}

// A genuine reply crowded out of the socket's buffer by the spray is a
// timeout: it may cost a request, never hand one to a forgery.
void TestBlindSpray::commandLine_takesOnlyTheGenuineReply()
{
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(double, genuineAhead);
    QFETCH(double, forgedAhead);
    QFETCH(bool, deny);
    QFETCH(QStringList, options);
    QFETCH(int, runs);
    QFETCH(int, status);
    QFETCH(QString, line);
    FakeSntpServer server;
    AnswerLate(server, genuineAhead);
    BlindSprayer sprayer(server.Port(), forgedAhead, deny);
    QVERIFY2(sprayer.Error().isEmpty(), qPrintable(sprayer.Error()));

    const QString noResponse = QStringLiteral("NTP CRITICAL: No response");
    int genuine = 0;
    for (int run = 0; run < runs; ++run) {
        const Run result =
            RunCommandLine(QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(server.Port())}
                           + options);
        if (!line.isEmpty()) {
            QVERIFY2(result.status == status && result.out.size() == 1, qPrintable(Describe(result)));
            const bool taken = result.out.first().startsWith(line);
            QVERIFY2(taken || result.out.first().startsWith(noResponse), qPrintable(Describe(result)));
            genuine += taken;
            continue;
        }
        int replies = 0;
        int timeouts = 0;
        for (const QJsonObject &object : JsonLines(result)) {
            if (object.contains(QStringLiteral("consensus")))
                continue;
            const QJsonValue error = object.value(QStringLiteral("error"));
            if (!error.isNull()) {
                QVERIFY2(error.toString() == QStringLiteral("timeout"), qPrintable(Describe(result)));
                ++timeouts;
                continue;
            }
            ++replies;
            QVERIFY2(std::abs(object.value(QStringLiteral("offset")).toDouble()) < 1, qPrintable(Describe(result)));
            QVERIFY2(!object.value(QStringLiteral("repeated")).toBool(), qPrintable(Describe(result)));
            QVERIFY2(object.value(QStringLiteral("kod")).isNull(), qPrintable(Describe(result)));
        }
        // Every one of the ten requests was made: no forgery ended the run.
        QVERIFY2(replies + timeouts == 10, qPrintable(Describe(result)));
        QVERIFY2(result.status == (timeouts == 0 ? status : 1), qPrintable(Describe(result)));
        genuine += replies;
    }
    QVERIFY2(genuine > 0, "no request got the genuine reply");
    QVERIFY(sprayer.Sent() > 0);
}

QTEST_MAIN(TestBlindSpray)
#include "tst_blindspray.moc"
