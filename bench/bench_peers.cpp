// The offsets three clients measure against the same two servers in the same
// run, 100 samples each 200 ms apart: ours (--query -j), ntpdig -j and
// python3-ntplib, against chronyd on 127.0.0.2 and ntpsec's ntpd on 127.0.0.1,
// both on port 123. The servers share this machine's clock, so every offset
// is the client's own error: its median magnitude, its signed median, and its
// 5th and 95th percentiles. Runs inside a user and network namespace
// (scripts/bench.sh starts it under unshare -Urn).
#include "benchstats.h"

#include <support/chronyserver.h>
#include <support/ntpsecserver.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {
constexpr int Samples = 100;
constexpr char Interval[] = "0.2"; // seconds between one client's requests
constexpr int IntervalMs = 200;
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
        const auto started = std::chrono::steady_clock::now();
        const auto one = Offsets(ntpdig, {QStringLiteral("-j"), host});
        if (!one)
            return std::nullopt;
        offsets.insert(offsets.end(), one->begin(), one->end());
        std::this_thread::sleep_until(started + std::chrono::milliseconds(IntervalMs));
    }
    return offsets;
}

// One client's offsets against one server, in µs.
struct OffsetFigures {
    bench::Summary magnitude; // |offset|
    double signedMedian = 0;
    double p5 = 0;
    double p95 = 0;
};

std::optional<OffsetFigures> Summarise(const char *client, const char *server,
                                    const std::optional<std::vector<double>> &offsets)
{
    if (!offsets || offsets->empty()) {
        std::fprintf(stderr, "%s against %s: no offsets\n", client, server);
        return std::nullopt;
    }
    std::vector<double> us, magnitudes;
    for (const double offset : *offsets) {
        us.push_back(offset * 1e6);
        magnitudes.push_back(std::abs(offset) * 1e6);
    }
    OffsetFigures result{bench::Summarise(magnitudes), bench::Summarise(us).median, bench::Percentile(us, 0.05),
                      bench::Percentile(us, 0.95)};
    std::printf("%s against %s: %zu of %d samples, signed median %+.1f us, p5 %+.1f us, p95 %+.1f us\n", client,
                server, offsets->size(), Samples, result.signedMedian, result.p5, result.p95);
    return result;
}

// The figures of one client against one server; the aims only for ours against chronyd.
void Report(const std::string &client, const std::string &server, const OffsetFigures &offsets, bool aimed)
{
    const std::string of = client + ", " + server;
    const auto one = [](double value) { return bench::Summary{value, value, value, 1}; };
    bench::PrintFigure("|offset| " + of, "us", offsets.magnitude, aimed ? "<=" : "-", aimed ? 5 : 0);
    bench::PrintFigure("|signed median| " + of, "us", one(std::abs(offsets.signedMedian)), aimed ? "<=" : "-",
                       aimed ? 5 : 0);
    bench::PrintFigure("offset p5 " + of, "us", one(offsets.p5), aimed ? ">=" : "-", aimed ? -20 : 0);
    bench::PrintFigure("offset p95 " + of, "us", one(offsets.p95), aimed ? "<=" : "-", aimed ? 20 : 0);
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
        const auto ours = Summarise("ours", server.name, Ours(server.host));
        const auto ntpdig = Summarise("ntpdig", server.name, Ntpdig(server.host));
        const auto ntplib = Summarise("ntplib", server.name, Ntplib(server.host));
        if (!ours || !ntpdig || !ntplib) {
            measured = false;
            continue;
        }
        Report("ours", server.name, *ours, server.aimed);
        Report("ntpdig", server.name, *ntpdig, false);
        Report("ntplib", server.name, *ntplib, false);
        const double ratio = ours->magnitude.median / ntpdig->magnitude.median;
        bench::PrintFigure(std::string("|offset| ours / ntpdig, ") + server.name, "ratio",
                           {ratio, ratio, ratio, 1}, server.aimed ? "<=" : "-", server.aimed ? 0.4 : 0);
    }
    return measured ? 0 : 1;
}
