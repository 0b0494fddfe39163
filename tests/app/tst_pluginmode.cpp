#include <support/kissreply.h>

#include <support/fakesntpserver.h>
#include <support/netns.h>
#include <support/realpeer.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <optional>

// The monitoring-plugin mode beside Debian's check_ntp_time, both against the
// same servers in a network namespace of their own: the same status in every
// row, and offsets that agree within a millisecond.
class TestPluginMode : public QObject {
    Q_OBJECT

public:
    enum class Server { Chronyd, Ahead, Kiss, Silent, Unresolvable };

private slots:
    void sameVerdictAsCheckNtpTime_data();
    void sameVerdictAsCheckNtpTime();
};
Q_DECLARE_METATYPE(TestPluginMode::Server)

namespace {
constexpr char CheckNtpTime[] = "/usr/lib/nagios/plugins/check_ntp_time";
constexpr double AgreementSeconds = 0.001;

struct Run {
    int status = -1;
    QString out;
};

// The offset in "NTP OK: Offset -2.1e-05 secs|…"; none in any other line.
std::optional<double> OffsetIn(const QString &line)
{
    static const QRegularExpression offset(QStringLiteral("^NTP \\w+: Offset (\\S+) secs"));
    const QRegularExpressionMatch match = offset.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}
} // namespace

void TestPluginMode::sameVerdictAsCheckNtpTime_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<double>("ahead");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line"); // the start of ours
    // -w 0.5 -c 1.
    QTest::newRow("chronyd") << Server::Chronyd << 0.0 << 0 << "NTP OK: Offset ";
    QTest::newRow("a server 5 s ahead") << Server::Ahead << 5.0 << 2 << "NTP CRITICAL: Offset 5.";
    QTest::newRow("a server 0.7 s ahead") << Server::Ahead << 0.7 << 1 << "NTP WARNING: Offset 0.";
    QTest::newRow("a RATE Kiss-o'-Death") << Server::Kiss << 0.0 << 2 << "NTP CRITICAL: Offset unknown|";
    QTest::newRow("silence") << Server::Silent << 0.0 << 2 << "NTP CRITICAL: No response from NTP server";
    QTest::newRow("a name that does not resolve") << Server::Unresolvable << 0.0 << 3 << "NTP UNKNOWN: ";
}

void TestPluginMode::sameVerdictAsCheckNtpTime()
{
    // Nothing can leave a namespace without routes, not even the lookup of a bad name.
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(Server, server);
    QFETCH(double, ahead);
    QFETCH(int, status);
    QFETCH(QString, line);
    if (!QFileInfo(QString::fromLatin1(CheckNtpTime)).isExecutable())
        SKIP_OR_FAIL(qEnvironmentVariableIsSet("SNTP_REQUIRE_PEERS"),
                     QStringLiteral("check_ntp_time is not installed (scripts/install-deps.sh test)"));

    ChronyServer chrony;
    FakeSntpServer fake(ahead);
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = fake.Port();
    if (server == Server::Chronyd) {
        QString error;
        if (!chrony.Start(&error))
            SKIP_OR_FAIL(ChronyServer::Required(), error);
        port = chrony.Port();
    } else if (server == Server::Kiss) {
        fake.Answer = [](const QByteArray &request) { return KissOfDeathReply(request, "RATE"); };
    } else if (server == Server::Silent) {
        fake.Answer = [](const QByteArray &) { return QByteArray(); };
    } else if (server == Server::Unresolvable) {
        host = QStringLiteral("no-such-host.invalid");
    }

    const QStringList common{"-w", "0.5", "-c", "1", "-t", "2"};
    // Both run while this thread serves the fake server.
    Run theirs;
    Run ours;
    for (const auto &[program, run, hostOption, portOption] :
         {std::tuple{QString::fromLatin1(CheckNtpTime), &theirs, QStringLiteral("-H"), QStringLiteral("-p")},
          std::tuple{QStringLiteral(SNTPCLIENT_BINARY), &ours, QStringLiteral("--query"), QStringLiteral("-p")}}) {
        // An event loop that wakes for each datagram, so the fake server answers at once.
        QProcess process;
        QEventLoop loop;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        process.start(program, QStringList{hostOption, host, portOption, QString::number(port)} + common);
        QVERIFY(process.waitForStarted(10000));
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        QVERIFY2(process.state() == QProcess::NotRunning, qPrintable(program + " did not finish"));
        run->status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run->out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    const QString both = QStringLiteral("check_ntp_time (exit %1): %2\nours (exit %3): %4")
                             .arg(theirs.status)
                             .arg(theirs.out)
                             .arg(ours.status)
                             .arg(ours.out);
    qInfo("%s", qPrintable(both));
    QVERIFY2(theirs.status == status, qPrintable(both));
    QVERIFY2(ours.status == theirs.status, qPrintable(both));
    QVERIFY2(ours.out.startsWith(line), qPrintable(both));
    QVERIFY2(!ours.out.contains(u'\n'), qPrintable(both)); // one line
    const auto theirOffset = OffsetIn(theirs.out);
    const auto ourOffset = OffsetIn(ours.out);
    QCOMPARE(ourOffset.has_value(), theirOffset.has_value());
    if (ourOffset)
        QVERIFY2(qAbs(*ourOffset - *theirOffset) < AgreementSeconds, qPrintable(both));
}

QTEST_GUILESS_MAIN(TestPluginMode)
#include "tst_pluginmode.moc"
