#include "chronyquery.h"

#include "childprocess.h"
#include "chronyserver.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

QStringList ChronydNtsArguments(const QString &server, const QString &caFile, const QString &pidFile)
{
    return {QStringLiteral("-Q"), QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("-t"),
            QStringLiteral("15"), QStringLiteral("server %1 nts iburst").arg(server),
            QStringLiteral("ntstrustedcerts %1").arg(caFile), QStringLiteral("pidfile %1").arg(pidFile)};
}

namespace {
// chronyd -Q with `arguments` less its pid file, which goes in a folder of its own.
std::optional<double> Measure(const std::function<QStringList(const QString &pidFile)> &arguments, QString *output)
{
    const QString binary = ChronyServer::Locate(output);
    QTemporaryDir dir;
    if (binary.isEmpty() || !dir.isValid())
        return std::nullopt;
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    DieWithParent(client);
    client.start(binary, arguments(dir.filePath(QStringLiteral("client.pid"))));
    const bool finished = client.waitForFinished(30000);
    Stop(client);
    *output = QString::fromLocal8Bit(client.readAll());
    // chronyd prints the correction the clock needs, so a clock behind is wrong by a positive amount.
    static const QRegularExpression wrongBy(QStringLiteral("System clock wrong by (-?\\d+\\.\\d+) seconds"));
    const QRegularExpressionMatch match = wrongBy.match(*output);
    if (!finished || !match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}
} // namespace

std::optional<double> ChronydNtsOffset(const QString &server, const QString &caFile, QString *output)
{
    return Measure([&](const QString &pidFile) { return ChronydNtsArguments(server, caFile, pidFile); }, output);
}

std::optional<double> ChronydOffset(const QString &server, bool interleaved, QString *output)
{
    return Measure(
        [&](const QString &pidFile) {
            return QStringList{QStringLiteral("-Q"), QStringLiteral("-u"), QStringLiteral("root"), QStringLiteral("-t"),
                               QStringLiteral("15"),
                               QStringLiteral("server %1 iburst%2").arg(server, interleaved ? " xleave" : ""),
                               QStringLiteral("pidfile %1").arg(pidFile)};
        },
        output);
}
