// The offsets three clients measure against the same two servers within the
// same few seconds: ours (--query -j), ntpdig -j and python3-ntplib, against
// chronyd on 127.0.0.2 and ntpsec's ntpd on 127.0.0.1, both on port 123. The
// servers share this machine's clock, so every |offset| is the client's own
// error. Runs inside a user and network namespace (scripts/bench.sh starts
// it under unshare -Urn).
#include "benchstats.h"

#include <support/chronyserver.h>
#include <support/ntpsecserver.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {
constexpr int Samples = 20;
constexpr char Interval[] = "0.05"; // seconds between one client's requests
// Debian's own interpreter, which has python3-ntplib; the PATH's may be another.
constexpr char Python[] = "/usr/bin/python3";

// The "offset" of every JSON line a client printed, in seconds; nothing when
// it did not finish. Lines without an offset (a timeout) are left out.
std::optional<std::vector<double>> Offsets(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(3000);
        return std::nullopt;
    }
    std::vector<double> offsets;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.value(QStringLiteral("offset")).isDouble())
            offsets.push_back(object.value(QStringLiteral("offset")).toDouble());
    }
    return offsets;
}

std::optional<std::vector<double>> Ours(const QString &host)
{
    return Offsets(QStringLiteral(SNTPCLIENT_BINARY),
                   {QStringLiteral("--query"), host, QStringLiteral("-n"), QString::number(Samples),
                    QStringLiteral("-i"), QLatin1String(Interval), QStringLiteral("-j")});
}

std::optional<std::vector<double>> Ntplib(const QString &host)
{
    return Offsets(QLatin1String(Python), {QStringLiteral(SNTP_NTPLIB_JSON), host, QStringLiteral("-n"),
                                           QString::number(Samples), QStringLiteral("-i"), QLatin1String(Interval)});
}

// ntpdig prints one result however many samples it takes, so one run per sample.
std::optional<std::vector<double>> Ntpdig(const QString &host)
{
    const QString ntpdig = QStandardPaths::findExecutable(QStringLiteral("ntpdig"));
    if (ntpdig.isEmpty())
        return std::nullopt;
    std::vector<double> offsets;
    for (int i = 0; i < Samples; ++i) {
        const auto one = Offsets(ntpdig, {QStringLiteral("-j"), host});
        if (!one)
            return std::nullopt;
        offsets.insert(offsets.end(), one->begin(), one->end());
    }
    return offsets;
}

// One figure per client and server: the median |offset| in µs, with the
// smallest and the worst beside it.
bool Report(const char *client, const char *server, const std::optional<std::vector<double>> &offsets,
            bool aimed)
{
    if (!offsets || offsets->empty()) {
        std::fprintf(stderr, "%s against %s: no offsets\n", client, server);
        return false;
    }
    std::vector<double> magnitudes;
    for (const double offset : *offsets)
        magnitudes.push_back(std::abs(offset) * 1e6);
    const double signedMedian = bench::Summarise(*offsets).median * 1e6;
    std::printf("%s against %s: %zu of %d samples, signed median %+.1f us\n", client, server, offsets->size(),
                Samples, signedMedian);
    bench::PrintFigure(std::string("|offset| ") + client + ", " + server, "us", bench::Summarise(magnitudes),
                       aimed ? "<=" : "-", aimed ? 20 : 0);
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    NtpsecServer ntpsec;
    if (!ntpsec.Start(NtpsecServer::Mode::Orphan, &error)) {
        std::fprintf(stderr, "ntpsec: %s\n", qPrintable(error));
        return 1;
    }
    ChronyServer chrony;
    if (!chrony.Start(&error, {.address = QHostAddress(QStringLiteral("127.0.0.2")), .port = 123})) {
        std::fprintf(stderr, "chronyd: %s\n", qPrintable(error));
        return 1;
    }

    struct Server {
        const char *name;
        QString host;
        bool aimed; // the aim is for ours against chronyd
    };
    const Server servers[] = {{"chronyd", chrony.Address().toString(), true},
                              {"ntpsec", ntpsec.Address().toString(), false}};
    bool measured = true;
    for (const Server &server : servers) {
        measured &= Report("ours", server.name, Ours(server.host), server.aimed);
        measured &= Report("ntpdig", server.name, Ntpdig(server.host), false);
        measured &= Report("ntplib", server.name, Ntplib(server.host), false);
    }
    return measured ? 0 : 1;
}
