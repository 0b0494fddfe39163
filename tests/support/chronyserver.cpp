#include "chronyserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QStandardPaths>
#include <QThread>
#include <QUdpSocket>

#include <unistd.h>
#include <pwd.h>

namespace {
quint16 FreeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

QString UserName()
{
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

// One client request; true when chronyd answered it.
bool Answers(quint16 port)
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    QByteArray request(48, '\0');
    request[0] = 0x23;
    socket.writeDatagram(request, QHostAddress::LocalHost, port);
    return socket.waitForReadyRead(200) && socket.receiveDatagram().data().size() >= 48;
}
} // namespace

ChronyServer::~ChronyServer()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate(); // SIGTERM to the pid we started
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

bool ChronyServer::Required()
{
    return qEnvironmentVariableIntValue("SNTP_REQUIRE_CHRONYD") != 0;
}

QString ChronyServer::Locate(QString *whyNot)
{
    QStringList candidates;
    if (qEnvironmentVariableIsSet("SNTP_CHRONYD"))
        candidates << qEnvironmentVariable("SNTP_CHRONYD");
    candidates << QStandardPaths::findExecutable(QStringLiteral("chronyd"))
               << QStandardPaths::findExecutable(QStringLiteral("chronyd"),
                                                 {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
               << QStringLiteral(SNTP_FETCHED_CHRONYD);
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isExecutable())
            return candidate;
    }
    *whyNot = QStringLiteral("no chronyd found (not on PATH, not in /usr/sbin, and %1 was not "
                             "fetched: run scripts/fetch-chronyd.sh, which needs apt-get download)")
                  .arg(QStringLiteral(SNTP_FETCHED_CHRONYD));
    return {};
}

bool ChronyServer::Start(QString *error)
{
    const QString binary = Locate(error);
    if (binary.isEmpty())
        return false;
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder for chronyd");
        return false;
    }

    port = FreeUdpPort();
    const QString config = dir.filePath(QStringLiteral("chrony.conf"));
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    file.write(QStringLiteral("port %1\n"
                              "bindaddress 127.0.0.1\n"
                              "local stratum 8\n"
                              "allow 127.0.0.1\n"
                              "cmdport 0\n"
                              "bindcmdaddress /\n"
                              "pidfile %2\n"
                              "driftfile %3\n")
                   .arg(port)
                   .arg(dir.filePath(QStringLiteral("chronyd.pid")),
                        dir.filePath(QStringLiteral("drift")))
                   .toUtf8());
    file.close();

    // -x: never touch the clock; -U: allow a user other than root; -d: stay in the foreground.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(binary, {QStringLiteral("-x"), QStringLiteral("-U"), QStringLiteral("-d"),
                           QStringLiteral("-u"), UserName(), QStringLiteral("-f"), config});
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(binary, process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("chronyd exited: %1").arg(QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        if (Answers(port))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("chronyd did not answer on port %1: %2")
                 .arg(port)
                 .arg(QString::fromLocal8Bit(process.readAll()));
    return false;
}
