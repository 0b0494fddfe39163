#include "chronyserver.h"

#include "childprocess.h"
#include "ntpprobe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUdpSocket>

#include <unistd.h>
#include <pwd.h>

namespace {
quint16 FreeUdpPort(const QHostAddress &address)
{
    QUdpSocket probe;
    probe.bind(address, 0);
    return probe.localPort();
}

QString UserName()
{
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}
} // namespace

ChronyServer::~ChronyServer()
{
    Stop(process);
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

bool ChronyServer::Start(QString *error, const ChronyOptions &options, const std::optional<NtsServing> &nts)
{
    const QString binary = Locate(error);
    if (binary.isEmpty())
        return false;
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder for chronyd");
        return false;
    }

    address = options.address;
    port = options.port != 0 ? options.port : FreeUdpPort(address);
    const QString config = dir.filePath(QStringLiteral("chrony.conf"));
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    // Clients on any loopback address may ask: one sending to 127.0.0.2 comes from 127.0.0.1.
    QString text = QStringLiteral("port %1\n"
                                  "bindaddress %2\n"
                                  "allow 127.0.0.0/8\n"
                                  "cmdport 0\n"
                                  "bindcmdaddress /\n"
                                  "pidfile %3\n"
                                  "driftfile %4\n")
                       .arg(port)
                       .arg(address.toString(), dir.filePath(QStringLiteral("chronyd.pid")),
                            dir.filePath(QStringLiteral("drift")));
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        text += QStringLiteral("allow ::1/128\n");
    if (options.localReference)
        text += QStringLiteral("local stratum 8\n");
    if (nts) {
        text += QStringLiteral("ntsserverkey %1\n"
                               "ntsservercert %2\n"
                               "ntsport %3\n"
                               "ntsdumpdir %4\n")
                    .arg(nts->keyFile, nts->certificateFile)
                    .arg(nts->kePort)
                    .arg(dir.path());
        if (!nts->ntpServer.isEmpty())
            text += QStringLiteral("ntsntpserver %1\n").arg(nts->ntpServer);
    }
    file.write(text.toUtf8());
    file.close();

    // -x: never touch the clock; -U: allow a user other than root; -d: stay in the foreground.
    process.setProcessChannelMode(QProcess::MergedChannels);
    DieWithParent(process);
    QStringList arguments{QStringLiteral("-x"), QStringLiteral("-U"), QStringLiteral("-d"),
                          QStringLiteral("-u"), UserName(), QStringLiteral("-f"), config};
    if (options.ownFamilyOnly)
        arguments.prepend(address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("-6") : QStringLiteral("-4"));
    process.start(binary, arguments);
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
        if (ProbeStratum(address, port) && (!nts || AcceptsTcp(address, nts->kePort)))
            return true;
        QThread::msleep(50);
    }
    *error = QStringLiteral("chronyd did not answer on %1 port %2: %3")
                 .arg(address.toString())
                 .arg(port)
                 .arg(QString::fromLocal8Bit(process.readAll()));
    return false;
}
