#include "netns.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace {
// Marks the re-executed binary as the child; its value is never read.
constexpr char kChildMarker[] = "SNTP_NETNS_CHILD";

bool Required()
{
    return qEnvironmentVariableIntValue("SNTP_REQUIRE_NAMESPACES") != 0;
}

QString FindTool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// The unshare command line that runs `command` inside the namespaces, or an
// empty list with the reason in `whyNot`.
QStringList NamespaceCommand(const Netns::Options &options, const QStringList &command, QString *whyNot)
{
    const QString unshare = FindTool(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        *whyNot = QStringLiteral("unshare (util-linux) is not installed");
        return {};
    }
    QStringList line{unshare, QStringLiteral("-Ur"), QStringLiteral("-n")};
    if (options.mountNamespace)
        line << QStringLiteral("-m");
    if (options.loopbackUp) {
        const QString ip = FindTool(QStringLiteral("ip"));
        if (ip.isEmpty()) {
            *whyNot = QStringLiteral("ip (iproute2) is not installed");
            return {};
        }
        // Positional parameters keep every argument as it is, whatever it holds.
        line << QStringLiteral("/bin/sh") << QStringLiteral("-c")
             << QStringLiteral("ip=$1; shift; \"$ip\" link set lo up && exec \"$@\"")
             << QStringLiteral("sh") << ip;
    }
    return line + command;
}

// Starts a process that dies with this one, so that a test killed by its
// timeout leaves no child behind.
void Start(QProcess &process, const QStringList &line, const QProcessEnvironment &environment)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(line.first(), line.mid(1));
}

// Whether these namespaces can be made here; the reason when not. Tried once
// per kind, with a command that does nothing.
QString Unusable(const Netns::Options &options)
{
    static QHash<int, QString> reasons;
    const int kind = (options.mountNamespace ? 1 : 0) | (options.loopbackUp ? 2 : 0);
    if (const auto known = reasons.constFind(kind); known != reasons.constEnd())
        return *known;
    QString whyNot;
    const QStringList line = NamespaceCommand(options, {QStringLiteral("/bin/true")}, &whyNot);
    if (whyNot.isEmpty()) {
        QProcess probe;
        Start(probe, line, QProcessEnvironment::systemEnvironment());
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit
            || probe.exitCode() != 0) {
            whyNot = QStringLiteral("`%1` does not work here: %2")
                         .arg(line.join(QLatin1Char(' ')),
                              QString::fromLocal8Bit(probe.readAll()).trimmed());
            if (probe.error() == QProcess::FailedToStart)
                whyNot += probe.errorString();
        }
    }
    reasons.insert(kind, whyNot);
    return whyNot;
}

// The lines of the child's run that say nothing about the test function itself.
bool IsFrame(const QString &line)
{
    static const QRegularExpression frame(QStringLiteral(
        "^(\\*{9} |Config: |Totals: |PASS   : .*::(initTestCase|cleanupTestCase)\\(\\)$)"));
    return frame.match(line).hasMatch();
}

// The child's reason for skipping, from its "SKIP   : tst_x::f(row) reason" line.
QString SkipReason(const QString &output)
{
    static const QRegularExpression skipLine(QStringLiteral("^SKIP\\s*:\\s*(.*)$"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = skipLine.match(output);
    return match.hasMatch() ? match.captured(1).trimmed() : QStringLiteral("(no reason given)");
}
} // namespace

namespace Netns {

bool Inside()
{
    return qEnvironmentVariableIsSet(kChildMarker);
}

bool RunHere(const Options &options)
{
    if (Inside())
        return true;

    if (const QString whyNot = Unusable(options); !whyNot.isEmpty()) {
        const QByteArray message = ("no namespaces for this test: " + whyNot).toLocal8Bit();
        if (Required())
            QTest::qFail(message.constData(), __FILE__, __LINE__);
        else
            QTest::qSkip(message.constData(), __FILE__, __LINE__);
        return false;
    }

    // Qt Test runs just one row when given "function:row".
    QString testName = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *row = QTest::currentDataTag())
        testName += QLatin1Char(':') + QString::fromLocal8Bit(row);
    const QString binary = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString whyNot;
    const QStringList line = NamespaceCommand(options, {binary, testName}, &whyNot);

    // The whole environment goes along: QT_QPA_PLATFORM, ASAN_OPTIONS, UBSAN_OPTIONS and the rest.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMarker), QStringLiteral("1"));
    QProcess child;
    Start(child, line, environment);
    child.waitForFinished(-1); // a hang is ended by the test's own timeout
    const QString output = QString::fromLocal8Bit(child.readAll());
    for (const QString &outputLine : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!IsFrame(outputLine))
            qInfo("netns| %s", qPrintable(outputLine));
    }

    static const QRegularExpression totals(
        QStringLiteral("^Totals: (\\d+) passed, (\\d+) failed, (\\d+) skipped"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch counts = totals.match(output);
    const bool finished = child.exitStatus() == QProcess::NormalExit && counts.hasMatch();
    if (!finished || child.exitCode() != 0 || counts.captured(2).toInt() != 0) {
        const QByteArray message =
            QStringLiteral("%1 failed inside the namespaces (%2); its output is above")
                .arg(testName,
                     child.exitStatus() == QProcess::NormalExit
                         ? QStringLiteral("exit code %1").arg(child.exitCode())
                         : QStringLiteral("crashed: %1").arg(child.errorString()))
                .toLocal8Bit();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    } else if (counts.captured(3).toInt() != 0) {
        const QByteArray message = ("inside the namespaces: " + SkipReason(output)).toLocal8Bit();
        QTest::qSkip(message.constData(), __FILE__, __LINE__);
    }
    return false;
}

} // namespace Netns
