/*
 * Runs the built program with --format openmetrics and --output against a FakeSntpServer in the
 * test's own thread, then judges what it leaves behind: exit status, output streams, files and the
 * text of the exposition. RunCommandLine keeps the event loop turning, so the server can answer
 * while the program runs. The first test follows a write over an older file, the second a write
 * that cannot begin.
 */
#include "commandrun.h"

#include <support/fakesntpserver.h>
#include <support/kissreply.h>
#include <support/realpeer.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// --format openmetrics end to end: the real program against a fake server,
// its exposition checked by Debian's promtool (unpacked, never installed),
// and --output replacing a file whole.
class TestMetricsFile : public QObject {
    Q_OBJECT

private slots:
    void exposition_passesPromtoolAndReplacesTheFile();
    void output_unwritable_oneLineAndStatus1();
};

namespace {
// An unreadable file reads as empty, which fails the callers' checks because they expect content.
QByteArray Read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

void TestMetricsFile::exposition_passesPromtoolAndReplacesTheFile()
{
    const QString promtool = QStringLiteral(SNTP_FETCHED_PROMTOOL);
    if (!QFileInfo(promtool).isExecutable())
        SKIP_OR_FAIL(qEnvironmentVariableIsSet("SNTP_REQUIRE_PEERS"),
                     QStringLiteral("promtool could not be had (scripts/fetch-promtool.sh)"));
    // Two requests to the first host answered, then a Kiss-o'-Death to the second.
    FakeSntpServer server(0.25);
    // The choice goes by the number of requests so far, not by sender, as both hosts lead to this
    // one server. It relies on the first host's two requests arriving before the second host's.
    server.Answer = [&server](const QByteArray &request) {
        return server.requests.size() <= 2 ? FakeSntpServer::ReplyTo(request, 0.25) : KissOfDeathReply(request, "DENY");
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sntp.prom"));
    const QString earlier = dir.filePath(QStringLiteral("earlier.prom"));
    {
        // The inner scope closes the file, so its buffered bytes are written before the link is
        // made and the program starts.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old\n") == 4);
    }
    // A second name for the old file: rewriting it in place would show through.
    QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(earlier).constData()) == 0);

    const QString port = QString::number(server.Port());
    const Run run = RunCommandLine({"127.0.0.1", "::ffff:127.0.0.1", "-p", port, "-n", "2", "-i", "0", "-t", "1",
                                    "--format", "openmetrics", "--output", path});
    QVERIFY2(run.status == 1, qPrintable(Describe(run))); // the second host gave no usable reply
    QVERIFY2(run.out.isEmpty(), qPrintable(Describe(run)));
    QCOMPARE(Read(earlier), QByteArray("old\n"));
    // The two are sntp.prom and earlier.prom. Hidden files are listed as well, so a leftover whose
    // name begins with a dot would count.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary file left

    const QString exposition = QString::fromUtf8(Read(path));
    QVERIFY2(exposition.endsWith(u"\n# EOF\n"), qPrintable(exposition));
    const QString first = QStringLiteral("{server=\"127.0.0.1\",address=\"127.0.0.1\",port=\"%1\"}").arg(port);
    const QString second = QStringLiteral("{server=\"::ffff:127.0.0.1\",address=\"127.0.0.1\",port=\"%1\"}").arg(port);
    // One sample per server and address, however many requests it had.
    QCOMPARE(exposition.count(u"\nsntp_usable{"), 2);
    QVERIFY2(exposition.contains(QStringLiteral("\nsntp_usable") + first + QStringLiteral(" 1\n")), qPrintable(exposition));
    QVERIFY2(exposition.contains(QStringLiteral("\nsntp_usable") + second + QStringLiteral(" 0\n")), qPrintable(exposition));
    QVERIFY2(exposition.contains(QStringLiteral("\nsntp_stratum") + second + QStringLiteral(" 0\n")), qPrintable(exposition));
    // A reply that is not usable has its offset left out, not written as 0, which would read as a
    // perfect clock.
    QVERIFY2(!exposition.contains(QStringLiteral("sntp_offset_seconds") + second), qPrintable(exposition));
    const qsizetype at = exposition.indexOf(QStringLiteral("\nsntp_offset_seconds") + first + u' ');
    QVERIFY2(at >= 0, qPrintable(exposition));
    // The labels hold no space, so the second field starts with the value; it may run on into the
    // next line and is cut at the line break. Text that is no number gives 0, outside the range
    // below.
    const double offset = exposition.mid(at).section(u' ', 1, 1).section(u'\n', 0, 0).toDouble();
    QVERIFY2(offset > 0.2 && offset < 0.3, qPrintable(exposition));

    QProcess check;
    check.setStandardInputFile(path);
    // Given no file name, promtool reads the exposition from standard input.
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY2(check.waitForFinished(30000), "promtool did not finish within 30 s");
    const QString said = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, qPrintable(said + exposition));
}

void TestMetricsFile::output_unwritable_oneLineAndStatus1()
{
    FakeSntpServer server;
    // The server answers properly, so the status of 1 comes from the output alone. The folder does
    // not exist, which stops even a user whom file permissions would not.
    const Run run = RunCommandLine({"127.0.0.1", "-p", QString::number(server.Port()), "-t", "1", "--format",
                                    "openmetrics", "--output", "/nonexistent/sntp.prom"});
    QVERIFY2(run.status == 1, qPrintable(Describe(run)));
    QVERIFY2(run.out.isEmpty(), qPrintable(Describe(run)));
    // Checked before err[0] is read, which needs at least one line.
    QCOMPARE(run.err.size(), 1);
    QVERIFY2(run.err[0].startsWith(u"sntpclient: 「/nonexistent/sntp.prom」に書き込めません("), qPrintable(Describe(run)));
}

QTEST_GUILESS_MAIN(TestMetricsFile)
#include "tst_metricsfile.moc"
