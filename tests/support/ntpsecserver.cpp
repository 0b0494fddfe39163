#include "ntpsecserver.h"

#include "childprocess.h"
#include "ntpprobe.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {
constexpr int OrphanStratum = 9; // `tos orphan 9`: what it serves with no sources
constexpr int KissOfDeathStratum = 0; // what it serves before its clock is selected: "INIT"
constexpr int AnswerWithinMs = 30000;

// The initial user namespace maps all 2^32 ids onto themselves; any other is
// one where setting the clock is refused.
bool InUserNamespace()
{
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = map.readAll().simplified().split(' ');
    return fields != QList<QByteArray>{"0", "0", "4294967295"};
}

constexpr quint16 NtsKePort = 4460;

QByteArray Config(NtpsecServer::Mode mode, const QTemporaryDir &dir, const std::optional<NtsServing> &nts)
{
    QByteArray text;
    if (nts) {
        text += "nts enable\n"
                "nts key " + nts->keyFile.toUtf8() + "\n"
                "nts cert " + nts->certificateFile.toUtf8() + "\n"
                "nts cookie " + dir.filePath(QStringLiteral("cookie-keys")).toUtf8() + "\n";
    }
    if (mode == NtpsecServer::Mode::Orphan) {
        text += "tos orphan 9 orphanwait 1\n";
    } else {
        text += "server 127.127.1.0\n"           // the local clock driver
                "fudge 127.127.1.0 stratum 10\n";
    }
    // ntpd stops answering a client that asks many times a second unless an
    // entry of its own says otherwise: the tests and benchmarks do.
    text += "restrict default\n"
            "restrict 127.0.0.1\n";
    // Only 127.0.0.1: without the wildcard socket, a chronyd on another
    // loopback address can share port 123.
    text += "interface ignore wildcard\n"
            "interface ignore ipv6\n"
            "interface listen 127.0.0.1\n"
            "driftfile " + dir.filePath(QStringLiteral("drift")).toUtf8() + "\n"
            "statsdir " + dir.path().toUtf8() + "/\n";
    return text;
}
} // namespace

NtpsecServer::~NtpsecServer()
{
    Stop(process);
}

bool NtpsecServer::Required()
{
    return qEnvironmentVariableIntValue("SNTP_REQUIRE_PEERS") != 0;
}

QString NtpsecServer::Locate(QString *whyNot)
{
    const QString candidate = qEnvironmentVariableIsSet("SNTP_NTPD") ? qEnvironmentVariable("SNTP_NTPD")
                                                                      : QStringLiteral(SNTP_FETCHED_NTPD);
    if (QFileInfo(candidate).isExecutable())
        return candidate;
    *whyNot = QStringLiteral("no ntpsec ntpd at %1: run scripts/fetch-ntpsec.sh, which needs "
                             "apt-get download")
                  .arg(candidate);
    return {};
}

bool NtpsecServer::Start(Mode mode, QString *error, const std::optional<NtsServing> &nts)
{
    const QString binary = Locate(error);
    if (binary.isEmpty())
        return false;
    if (!InUserNamespace()) {
        *error = QStringLiteral("ntpd runs only inside a user namespace, where it cannot set the clock");
        return false;
    }
    if (!dir.isValid()) {
        *error = QStringLiteral("no temporary folder for ntpd");
        return false;
    }
    const QString config = dir.filePath(QStringLiteral("ntp.conf"));
    QFile file(config);
    file.open(QIODevice::WriteOnly);
    file.write(Config(mode, dir, nts));
    file.close();

    // -n: stay in the foreground; no -u, so no change of user; -c: only this configuration.
    process.setProcessChannelMode(QProcess::MergedChannels);
    DieWithParent(process);
    process.start(binary, {QStringLiteral("-n"), QStringLiteral("-c"), config});
    if (!process.waitForStarted(5000)) {
        *error = QStringLiteral("%1 did not start: %2").arg(binary, process.errorString());
        return false;
    }
    const int expected = mode == Mode::Orphan ? OrphanStratum : KissOfDeathStratum;
    std::optional<int> last;
    const QDeadlineTimer deadline(AnswerWithinMs);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("ntpd exited: %1").arg(QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        last = ProbeStratum(Address(), Port());
        if (last == expected && (!nts || AcceptsTcp(Address(), NtsKePort)))
            return true;
        QThread::msleep(100);
    }
    *error = QStringLiteral("ntpd did not answer with stratum %1 within %2 s (last: %3): %4")
                 .arg(expected)
                 .arg(AnswerWithinMs / 1000)
                 .arg(last ? QString::number(*last) : QStringLiteral("no reply"),
                      QString::fromLocal8Bit(process.readAll()));
    return false;
}
