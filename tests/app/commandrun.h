#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTest>

// The built command line run to its end, as a test sees it.
struct Run {
    int status = -1; // -1: did not start, crashed or hung
    QStringList out;
    QStringList err;
};

// Runs the command line while this thread's event loop serves the test's
// servers, without a display and trusting no certificates but those the
// arguments or `extra` name; through `sh -c` with `shell` before it (ulimit,
// redirections) when given.
inline Run RunCommandLine(const QStringList &arguments, const QString &shell = {},
                          const QProcessEnvironment &extra = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SSL_CERT_FILE", "SSL_CERT_DIR"})
        environment.remove(QLatin1String(name));
    environment.insert(extra);
    process.setProcessEnvironment(environment);
    if (shell.isEmpty())
        process.start(QStringLiteral(SNTPCLIENT_BINARY), arguments);
    else
        process.start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"), shell + QStringLiteral(" exec \"$0\" \"$@\""),
                                                        QStringLiteral(SNTPCLIENT_BINARY)} + arguments);
    Run run;
    if (!process.waitForStarted(10000)
        || !QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

inline QString Describe(const Run &run)
{
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.status)
        .arg(run.out.join(u'\n'), run.err.join(u'\n'));
}

// Each line of standard output as the JSON object it holds, but for the
// summaries that end a repetition: one object per request.
inline QList<QJsonObject> JsonLines(const Run &run)
{
    QList<QJsonObject> objects;
    for (const QString &line : run.out) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (!object.contains(QStringLiteral("summary")))
            objects << object;
    }
    return objects;
}
