// The offsets three clients measure against the same two servers in the same
// run, 100 samples each 200 ms apart: ours (--query -j), ntpdig -j and
// python3-ntplib, against chronyd on 127.0.0.2 and ntpsec's ntpd on 127.0.0.1,
// both on port 123. The servers share this machine's clock, so every offset
// is the client's own error: its median magnitude, its signed median, and its
// 5th and 95th percentiles. Ours prints its four timestamps too, so the two
// legs, t2 - t1 (ours to the server) and t4 - t3 (back), are shown apart:
// on one clock the offset is half their difference, so each is where a
// side's error sits. Ours asks in basic mode there; against chronyd it asks
// in interleaved mode too, beside `chronyd -Q` in basic and interleaved
// mode: interleaved, the server's transmit time is the kernel's stamp of its
// reply, which takes the server's late send out of the offset. Runs inside a user and network namespace
// (scripts/bench.sh starts it under unshare -Urn).
#include "benchstats.h"

#include <support/chronyquery.h>
#include <support/chronyserver.h>
#include <support/ntpsecserver.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace {
constexpr int Samples = 100;
constexpr char Interval[] = "0.2"; // seconds between one client's requests
constexpr int IntervalMs = 200;
constexpr int ChronydRuns = 5; // each some 5 s of iburst
// Debian's own interpreter, which has python3-ntplib; the PATH's may be another.
constexpr char Python[] = "/usr/bin/python3";

// One reply's legs in µs: t2 - t1 and t4 - t3.
struct Legs {
    double out = 0;
    double back = 0;
};

// The timestamp `name` of a JSON line in Unix nanoseconds, read from its
// text: a double would keep only a quarter of a microsecond of it.
std::optional<std::int64_t> StampNs(const QByteArray &line, const char *name)
{
    const QByteArray key = QByteArray("\"") + name + "\": ";
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + key.size();
    const qsizetype point = line.indexOf('.', start);
    const qsizetype end = line.indexOf(',', start);
    if (point < 0 || end < point)
        return std::nullopt;
    bool wholeOk = false, fractionOk = false;
    const std::int64_t whole = line.mid(start, point - start).toLongLong(&wholeOk);
    const QByteArray fraction = line.mid(point + 1, end - point - 1).leftJustified(9, '0', true);
    const std::int64_t ns = fraction.toLongLong(&fractionOk);
    if (!wholeOk || !fractionOk)
        return std::nullopt;
    return whole * 1'000'000'000 + ns;
}

std::optional<Legs> LegsOf(const QByteArray &line)
{
    const auto t1 = StampNs(line, "t1"), t2 = StampNs(line, "t2"), t3 = StampNs(line, "t3"),
               t4 = StampNs(line, "t4");
    if (!t1 || !t2 || !t3 || !t4)
        return std::nullopt;
    return Legs{double(*t2 - *t1) / 1000, double(*t4 - *t3) / 1000};
}

// The "offset" of every JSON line a client printed, in seconds; nothing when
// it did not finish. Lines without an offset (a timeout) are left out. The
// legs of those lines go to `legs` where given.
std::optional<std::vector<double>> Offsets(const QString &program, const QStringList &arguments,
                                           std::vector<Legs> *legs = nullptr)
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
        if (!object.value(QStringLiteral("offset")).isDouble())
            continue;
        offsets.push_back(object.value(QStringLiteral("offset")).toDouble());
        if (const auto these = LegsOf(line); legs && these)
            legs->push_back(*these);
    }
    return offsets;
}

// Ours in `mode`, "--basic" or "--interleaved".
std::optional<std::vector<double>> Ours(const QString &host, const char *mode, std::vector<Legs> &legs)
{
    return Offsets(QStringLiteral(SNTPCLIENT_BINARY),
                   {QStringLiteral("--query"), host, QStringLiteral("-n"), QString::number(Samples),
                    QStringLiteral("-i"), QLatin1String(Interval), QLatin1String(mode), QStringLiteral("-j")},
                   &legs);
}

// Ours's legs against one server: the first request's way out, apart, since
// a process's first send is the floor the others are held to.
void ReportLegs(const std::string &client, const std::string &server, const std::vector<Legs> &legs, bool aimed)
{
    if (legs.size() < 2) {
        std::fprintf(stderr, "%s against %s: too few replies for its legs\n", client.c_str(), server.c_str());
        return;
    }
    std::vector<double> later, back;
    for (std::size_t i = 0; i < legs.size(); ++i) {
        if (i > 0)
            later.push_back(legs[i].out);
        back.push_back(legs[i].back);
    }
    const double first = legs.front().out;
    const bench::Summary laterOut = bench::Summarise(later);
    const auto one = [](double value) { return bench::Summary{value, value, value, 1}; };
    std::printf("%s against %s: t2 - t1 first %.2f us, later median %.2f us; t4 - t3 median %.2f us\n",
                client.c_str(), server.c_str(), first, laterOut.median, bench::Summarise(back).median);
    const std::string of = client + ", " + server;
    bench::PrintFigure("leg t2-t1 " + of + ", first", "us", one(first));
    bench::PrintFigure("leg t2-t1 " + of + ", later", "us", laterOut);
    bench::PrintFigure("leg t2-t1 " + of + ", later - first", "us", one(laterOut.median - first),
                       aimed ? "<=" : "-", aimed ? 2 : 0);
    bench::PrintFigure("leg t4-t3 " + of, "us", bench::Summarise(back));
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

// chronyd -Q's offsets against `host`, basic or interleaved, taking turns; in µs, to its print's
// microsecond. The interleaved median, if any.
std::optional<double> ReportChronydQuery(const QString &host)
{
    std::vector<double> magnitudes[2];
    for (int i = 0; i < ChronydRuns; ++i) {
        for (const bool interleaved : {false, true}) {
            QString said;
            if (const std::optional<double> offset = ChronydOffset(host, interleaved, &said))
                magnitudes[interleaved].push_back(std::abs(*offset) * 1e6);
            else
                std::fprintf(stderr, "chronyd -Q%s: %s\n", interleaved ? " xleave" : "", qPrintable(said));
        }
    }
    for (const bool interleaved : {false, true}) {
        if (!magnitudes[interleaved].empty())
            bench::PrintFigure(interleaved ? "|offset| chronyd -Q xleave, chronyd" : "|offset| chronyd -Q, chronyd",
                               "us", bench::Summarise(magnitudes[interleaved]));
    }
    if (magnitudes[true].empty())
        return std::nullopt;
    return bench::Summarise(magnitudes[true]).median;
}

// The figures of one client against one server; the spread's aims only for ours against chronyd, and
// `medianAim`, where given, for the median and signed median.
void Report(const std::string &client, const std::string &server, const OffsetFigures &offsets, bool aimed,
            std::optional<double> medianAim = std::nullopt)
{
    const std::string of = client + ", " + server;
    const auto one = [](double value) { return bench::Summary{value, value, value, 1}; };
    bench::PrintFigure("|offset| " + of, "us", offsets.magnitude, medianAim ? "<=" : "-", medianAim.value_or(0));
    bench::PrintFigure("|signed median| " + of, "us", one(std::abs(offsets.signedMedian)), medianAim ? "<=" : "-",
                       medianAim.value_or(0));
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
        std::vector<Legs> legs;
        const auto ours = Summarise("ours", server.name, Ours(server.host, "--basic", legs));
        ReportLegs("ours", server.name, legs, server.aimed);
        const auto ntpdig = Summarise("ntpdig", server.name, Ntpdig(server.host));
        const auto ntplib = Summarise("ntplib", server.name, Ntplib(server.host));
        if (!ours || !ntpdig || !ntplib) {
            measured = false;
            continue;
        }
        Report("ours", server.name, *ours, server.aimed);
        Report("ntpdig", server.name, *ntpdig, false);
        Report("ntplib", server.name, *ntplib, false);
        // Both ask in basic mode, so the server's own error is in both.
        const double ratio = ours->magnitude.median / ntpdig->magnitude.median;
        bench::PrintFigure(std::string("|offset| ours / ntpdig, ") + server.name, "ratio",
                           {ratio, ratio, ratio, 1}, "<=", 0.5);
    }
    // Interleaved, against chronyd, which serves it: the server's late send is out of the offset.
    std::vector<Legs> legs;
    const auto interleaved = Summarise("ours interleaved", "chronyd", Ours(chrony.Address().toString(),
                                                                           "--interleaved", legs));
    ReportLegs("ours interleaved", "chronyd", legs, false);
    if (interleaved)
        Report("ours interleaved", "chronyd", *interleaved, false, 0.5);
    const std::optional<double> theirs = ReportChronydQuery(chrony.Address().toString());
    if (!interleaved || !theirs)
        return 1;
    // chronyd prints whole microseconds: a reading of 0 gives no ratio.
    if (*theirs > 0) {
        const double ratio = interleaved->magnitude.median / *theirs;
        bench::PrintFigure("|offset| ours interleaved / chronyd -Q xleave", "ratio", {ratio, ratio, ratio, 1}, "<=",
                           1.5);
    } else {
        std::printf("chronyd -Q xleave read 0 us to its printed microsecond: no ratio\n");
    }
    return measured ? 0 : 1;
}
