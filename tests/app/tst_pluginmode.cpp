#include <support/kissreply.h>

#include <support/fakesntpserver.h>
#include <support/netns.h>
#include <support/realpeer.h>

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <functional>
#include <optional>

// The monitoring-plugin mode beside Debian's check_ntp_time, both given the
// same arguments against the same servers in a network namespace of their
// own: the statuses, the offsets within a millisecond and the thresholds in
// the performance data agree, except where a reply cannot be trusted and ours
// says why.
class TestPluginMode : public QObject {
    Q_OBJECT

public:
    enum class Server {
        Chronyd, Ahead, Kiss, Alarm, RootDistance, Stratum16, Mode3, ZeroTransmit, Silent, Unresolvable
    };

private slots:
    void sameArgumentsAsCheckNtpTime_data();
    void sameArgumentsAsCheckNtpTime();
};
Q_DECLARE_METATYPE(TestPluginMode::Server)

namespace {
constexpr char CheckNtpTime[] = "/usr/lib/nagios/plugins/check_ntp_time";
// check_ntp_time does not tell its round trip, by half of which its offset
// may be off, and load lengthens it: the two agree in sign and scale.
constexpr double AgreementSeconds = 0.1;
// Ours beside the fake server's true offset, besides half its round trip.
constexpr double ExactnessSeconds = 0.001;

struct Run {
    int status = -1;
    QString out; // the last line: check_ntp_time's -v writes its steps before it
    qsizetype outLines = 0;
    QString err;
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

// The round trip in our line's performance data ("rtt=0.000117s"); 0 when there is none.
double RoundTripIn(const QString &line)
{
    static const QRegularExpression rtt(QStringLiteral(" rtt=(\\S+)s"));
    const QRegularExpressionMatch match = rtt.match(line);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// "W;C" from the offset's performance data; empty when there is none.
QString ThresholdsIn(const QString &line)
{
    static const QRegularExpression figures(QStringLiteral("\\|offset=[^;]*;([^;]*);([^;]*);"));
    const QRegularExpressionMatch match = figures.match(line);
    return match.hasMatch() ? match.captured(1) + u';' + match.captured(2) : QString();
}

// The fake server's reply with one header field changed.
std::function<QByteArray(const QByteArray &)> Altered(std::function<void(QByteArray &)> change)
{
    return [change](const QByteArray &request) {
        QByteArray reply = FakeSntpServer::ReplyTo(request, 0);
        change(reply);
        return reply;
    };
}
} // namespace

void TestPluginMode::sameArgumentsAsCheckNtpTime_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<double>("ahead");
    QTest::addColumn<QString>("arguments"); // after -H HOST -p PORT, split at "|"
    QTest::addColumn<int>("theirStatus");
    QTest::addColumn<int>("ourStatus");
    QTest::addColumn<QString>("line"); // the start of ours
    const QString usual = QStringLiteral("-w|0.5|-c|1|-t|2");
    QTest::newRow("chronyd") << Server::Chronyd << 0.0 << usual << 0 << 0 << "NTP OK: Offset ";
    QTest::newRow("a server 0.7 s ahead") << Server::Ahead << 0.7 << usual << 1 << 1 << "NTP WARNING: Offset 0.";
    QTest::newRow("a server 5 s ahead") << Server::Ahead << 5.0 << usual << 2 << 2 << "NTP CRITICAL: Offset 5.";
    QTest::newRow("a server 3 s behind") << Server::Ahead << -3.0 << usual << 2 << 2 << "NTP CRITICAL: Offset -";
    QTest::newRow("5 s ahead, expected by -o") << Server::Ahead << 5.0 << usual + "|-o|-5" << 0 << 0 << "NTP OK: Offset ";
    QTest::newRow("an open warning range, no critical")
        << Server::Chronyd << 0.0 << "-w|0.6:|-t|2" << 1 << 1 << "NTP WARNING: Offset ";
    QTest::newRow("an inside range") << Server::Ahead << 0.7 << "-w|@0.5:0.8|-c|~:3|-t|2" << 1 << 1 << "NTP WARNING: ";
    QTest::newRow("verbose") << Server::Chronyd << 0.0 << usual + "|-v" << 0 << 0 << "NTP OK: Offset ";
    QTest::newRow("a RATE Kiss-o'-Death")
        << Server::Kiss << 0.0 << usual << 2 << 2 << "NTP CRITICAL: Offset unknown (KoD RATE)|";
    QTest::newRow("a Kiss-o'-Death, quietly")
        << Server::Kiss << 0.0 << usual + "|-q" << 3 << 3 << "NTP UNKNOWN: Offset unknown (KoD RATE)|";
    QTest::newRow("unsynchronised")
        << Server::Alarm << 0.0 << usual << 2 << 2 << "NTP CRITICAL: Offset unknown (leap indicator 3)|";
    QTest::newRow("silence") << Server::Silent << 0.0 << usual << 2 << 2 << "NTP CRITICAL: No response from NTP server";
    QTest::newRow("a name that does not resolve") << Server::Unresolvable << 0.0 << usual << 3 << 3 << "NTP UNKNOWN: ";
    // Where check_ntp_time takes what no server may send for a time.
    QTest::newRow("a root distance of 20 s")
        << Server::RootDistance << 0.0 << usual << 0 << 2 << "NTP CRITICAL: Offset unknown (root distance 20 s)|";
    QTest::newRow("stratum 16") << Server::Stratum16 << 0.0 << usual << 0 << 2
                                << "NTP CRITICAL: Offset unknown (stratum 16)|";
    QTest::newRow("mode 3") << Server::Mode3 << 0.0 << usual << 0 << 2 << "NTP CRITICAL: Offset unknown (mode 3)|";
    QTest::newRow("a zero transmit time")
        << Server::ZeroTransmit << 0.0 << usual << 2 << 2 << "NTP CRITICAL: Offset unknown (zero transmit time)|";
}

void TestPluginMode::sameArgumentsAsCheckNtpTime()
{
    // Nothing can leave a namespace without routes, not even the lookup of a bad name.
    NETNS_RUN_INSIDE(Netns::Options{});
    QFETCH(Server, server);
    QFETCH(double, ahead);
    QFETCH(QString, arguments);
    QFETCH(int, theirStatus);
    QFETCH(int, ourStatus);
    QFETCH(QString, line);
    if (!QFileInfo(QString::fromLatin1(CheckNtpTime)).isExecutable())
        SKIP_OR_FAIL(qEnvironmentVariableIsSet("SNTP_REQUIRE_PEERS"),
                     QStringLiteral("check_ntp_time is not installed (scripts/install-deps.sh test)"));

    ChronyServer chrony;
    FakeSntpServer fake(ahead);
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = fake.Port();
    switch (server) {
    case Server::Chronyd: {
        QString error;
        if (!chrony.Start(&error))
            SKIP_OR_FAIL(ChronyServer::Required(), error);
        port = chrony.Port();
        break;
    }
    case Server::Ahead:
        break;
    case Server::Kiss:
        fake.Answer = [](const QByteArray &request) { return KissOfDeathReply(request, "RATE"); };
        break;
    case Server::Alarm:
        fake.Answer = Altered([](QByteArray &reply) { reply[0] = char(reply[0] | 0xC0); });
        break;
    case Server::RootDistance: // root dispersion 20 s in 16.16 fixed point
        fake.Answer = Altered([](QByteArray &reply) { reply.replace(8, 4, QByteArray::fromHex("00140000")); });
        break;
    case Server::Stratum16:
        fake.Answer = Altered([](QByteArray &reply) { reply[1] = 16; });
        break;
    case Server::Mode3:
        fake.Answer = Altered([](QByteArray &reply) { reply[0] = char((reply[0] & ~7) | 3); });
        break;
    case Server::ZeroTransmit:
        fake.Answer = Altered([](QByteArray &reply) { reply.replace(40, 8, QByteArray(8, '\0')); });
        break;
    case Server::Silent:
        fake.Answer = [](const QByteArray &) { return QByteArray(); };
        break;
    case Server::Unresolvable:
        host = QStringLiteral("no-such-host.invalid");
        break;
    }

    const QStringList common = QStringList{"-H", host, "-p", QString::number(port)} + arguments.split(u'|');
    // Both run while this thread serves the fake server.
    Run theirs;
    Run ours;
    for (const auto &[program, run] : {std::pair{QString::fromLatin1(CheckNtpTime), &theirs},
                                       std::pair{QStringLiteral(SNTPCLIENT_BINARY), &ours}}) {
        // An event loop that wakes for each datagram, so the fake server answers at once.
        QProcess process;
        QEventLoop loop;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        process.start(program, common);
        QVERIFY(process.waitForStarted(10000));
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        QVERIFY2(process.state() == QProcess::NotRunning, qPrintable(program + " did not finish in 60 s"));
        run->status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        run->out = lines.value(lines.size() - 1);
        run->outLines = lines.size();
        run->err = QString::fromUtf8(process.readAllStandardError());
    }
    const QString both = QStringLiteral("arguments: %1\ncheck_ntp_time (exit %2): %3\nours (exit %4): %5")
                             .arg(common.join(u' '))
                             .arg(theirs.status)
                             .arg(theirs.out)
                             .arg(ours.status)
                             .arg(ours.out);
    qInfo("%s", qPrintable(both));
    QVERIFY2(theirs.status == theirStatus, qPrintable(both));
    QVERIFY2(ours.status == ourStatus, qPrintable(both));
    QVERIFY2(ours.out.startsWith(line), qPrintable(both));
    QVERIFY2(ours.outLines == 1, qPrintable(both)); // one line, whatever -v asks for
    QVERIFY2(!ours.out.contains(u"inf") && !ours.out.contains(u"nan"), qPrintable(both));
    if (arguments.contains(u"-v"))
        QVERIFY2(ours.err.contains(u"■ メッセージを受信しました"), qPrintable(ours.err));
    // Every offset we give, check_ntp_time gives too (it gives some we refuse).
    const auto theirOffset = OffsetIn(theirs.out);
    const auto ourOffset = OffsetIn(ours.out);
    QVERIFY2(theirOffset || !ourOffset, qPrintable(both));
    if (ourOffset) {
        QVERIFY2(qAbs(*ourOffset - *theirOffset) < AgreementSeconds, qPrintable(both));
        if (server == Server::Ahead && !arguments.contains(u"-o"))
            QVERIFY2(qAbs(*ourOffset - ahead) < ExactnessSeconds + RoundTripIn(ours.out) / 2, qPrintable(both));
        QCOMPARE(ThresholdsIn(ours.out), ThresholdsIn(theirs.out));
    }
}

QTEST_GUILESS_MAIN(TestPluginMode)
#include "tst_pluginmode.moc"
