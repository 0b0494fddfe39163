// What Network Time Security costs a check, against chronyd serving NTS on
// ports 4460 and 123 of a namespace's loopback (scripts/bench.sh starts it
// under unshare -Urn) with a certificate from a fresh test CA: the check
// runner's press to the entry's closing line with a key exchange, with
// cookies in hand and without NTS; then whole processes, ours with --nts,
// ours without, and chronyd -Q measuring the same server with NTS; and the
// key exchange's own time (ke_ms) of a process trusting the system's store
// and the test CA, beside one trusting the test CA alone.
#include "benchstats.h"
#include "eventwait.h"

#include <check/checkrunner.h>
#include <support/chronyquery.h>
#include <support/chronyserver.h>
#include <support/testpki.h>
#include <transport/udpendpoint.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr int KeyExchanges = 15;
constexpr int Presses = 40;
constexpr int Processes = 9;
constexpr int ChronydRuns = 3;
constexpr int WaitMs = 10000;
constexpr double ReplyTimeoutSeconds = 2;
const QString Server = QStringLiteral("127.0.0.1");

// A runner as the command line makes one, its endpoint open.
struct Checker {
    UdpEndpoint endpoint;
    CheckRunner runner;
    explicit Checker(const QString &caFile)
        : runner(endpoint, CheckOptions{{ReplyTimeoutSeconds, AddressFamily::IPv4, false, Nts::DefaultKePort,
                                         caFile.toStdString()},
                                        true})
    {
        runner.Start();
    }
    bool Idle() const { return runner.CurrentSession().CurrentPhase() == Phase::Ready; }
};

// Milliseconds from the press to the entry's closing empty line; none when it failed.
std::optional<double> PressToClosingLine(Checker &checker, bool nts)
{
    if (!bench::WaitFor(WaitMs, [&] { return checker.Idle(); }))
        return std::nullopt;
    bool ended = false;
    bool closed = false;
    const auto logged = QObject::connect(&checker.runner, &CheckRunner::Logged, [&](const std::string &line) {
        closed = closed || line.empty();
    });
    const auto over = QObject::connect(&checker.runner, &CheckRunner::PressEnded, [&] { ended = true; });
    const auto start = bench::Clock::now();
    checker.runner.Press(Server, QStringLiteral("123"), false, nts);
    bench::WaitFor(WaitMs, [&] { return closed || ended; });
    const double ms = bench::MillisecondsBetween(start, bench::Clock::now());
    QObject::disconnect(logged);
    QObject::disconnect(over);
    if (!closed)
        return std::nullopt;
    return ms;
}

// A process that ended well: how long it took from its start, and what it printed.
struct Finished {
    double ms = 0;
    QByteArray output;
};

std::optional<Finished> RunProcess(const QString &program, const QStringList &arguments,
                                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const auto start = bench::Clock::now();
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(3000);
        return std::nullopt;
    }
    const double ms = bench::MillisecondsBetween(start, bench::Clock::now());
    const QByteArray output = process.readAll();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), output.constData());
        return std::nullopt;
    }
    return Finished{ms, output};
}

// Milliseconds a process takes from its start to its end; none when it failed.
std::optional<double> ProcessMs(const QString &program, const QStringList &arguments,
                                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    const std::optional<Finished> finished = RunProcess(program, arguments, environment);
    return finished ? std::optional(finished->ms) : std::nullopt;
}

// The "ke_ms" of the one reply a `--nts -j` process printed; none when it printed none.
std::optional<double> KeyExchangeMs(const QStringList &arguments, const QProcessEnvironment &environment)
{
    const std::optional<Finished> finished = RunProcess(QStringLiteral(SNTPCLIENT_BINARY), arguments, environment);
    if (!finished)
        return std::nullopt;
    const QJsonValue ms = QJsonDocument::fromJson(finished->output.trimmed()).object().value(QStringLiteral("nts"))
                              .toObject().value(QStringLiteral("ke_ms"));
    return ms.isDouble() ? std::optional(ms.toDouble()) : std::nullopt;
}

bool Report(const char *label, const std::vector<double> &values)
{
    if (values.empty()) {
        std::fprintf(stderr, "bench_nts: no figure for %s\n", label);
        return false;
    }
    bench::PrintFigure(label, "ms", bench::Summarise(values));
    return true;
}

// The ratio of two figures' medians, against its aim.
void ReportRatio(const char *label, const std::vector<double> &ours, const std::vector<double> &peer, double aim)
{
    if (ours.empty() || peer.empty())
        return; // Report has said which is missing
    const double ratio = bench::Summarise(ours).median / bench::Summarise(peer).median;
    bench::PrintFigure(label, "ratio", {ratio, ratio, ratio, 1}, "<=", aim);
}

template <typename Measure>
std::vector<double> Repeated(int times, Measure measure)
{
    std::vector<double> values;
    for (int i = 0; i < times; ++i) {
        if (const std::optional<double> value = measure())
            values.push_back(*value);
    }
    return values;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestPki pki;
    QString error;
    if (!pki.Usable(&error)) {
        std::fprintf(stderr, "bench_nts: %s\n", qPrintable(error));
        return 1;
    }
    const TestPki::Issued certificate = pki.Issue(QStringLiteral("server"), {});
    NtsServing nts;
    nts.certificateFile = certificate.certificateFile;
    nts.keyFile = certificate.keyFile;
    ChronyServer chrony;
    if (!chrony.Start(&error, {.address = QHostAddress::LocalHost, .port = 123}, nts)) {
        std::fprintf(stderr, "bench_nts: chronyd: %s\n", qPrintable(error));
        return 1;
    }

    // A fresh runner has no cookies, so each of these exchanges keys first.
    const std::vector<double> exchanged = Repeated(KeyExchanges, [&] {
        Checker checker(pki.CaFile());
        return PressToClosingLine(checker, true);
    });
    Checker checker(pki.CaFile());
    PressToClosingLine(checker, true); // the key exchange: the cookies are in hand from here on
    const std::vector<double> withCookies = Repeated(Presses, [&] { return PressToClosingLine(checker, true); });
    const std::vector<double> plain = Repeated(Presses, [&] { return PressToClosingLine(checker, false); });
    bool measured = Report("NTS check, key exchange: press to closing line", exchanged);
    measured &= Report("NTS check, cookies in hand: press to closing line", withCookies);
    measured &= Report("plain check: press to closing line", plain);

    // Our processes trust the system's store as installed, whatever this shell's environment says.
    QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    system.remove(QStringLiteral("SSL_CERT_FILE"));
    system.remove(QStringLiteral("SSL_CERT_DIR"));
    const QString ours = QStringLiteral(SNTPCLIENT_BINARY);
    const std::vector<double> ntsProcess = Repeated(Processes, [&] {
        return ProcessMs(ours, {Server, QStringLiteral("--nts"), QStringLiteral("--nts-ca"), pki.CaFile()}, system);
    });
    const std::vector<double> plainProcess = Repeated(Processes, [&] { return ProcessMs(ours, {Server}, system); });
    measured &= Report("sntpclient --nts, whole process", ntsProcess);
    measured &= Report("sntpclient without NTS, whole process", plainProcess);
    ReportRatio("sntpclient --nts / without, whole process", ntsProcess, plainProcess, 3);

    // Taking turns, so that both see the machine alike: the system's store with the test CA beside
    // it, and the test CA alone (an empty certificate directory, the CA as the only file).
    QProcessEnvironment caAlone = system;
    QTemporaryDir emptyDirectory;
    caAlone.insert(QStringLiteral("SSL_CERT_DIR"), emptyDirectory.path());
    caAlone.insert(QStringLiteral("SSL_CERT_FILE"), pki.CaFile());
    std::vector<double> keSystem, keCaAlone;
    for (int i = 0; i < Processes; ++i) {
        if (const auto ms = KeyExchangeMs({Server, QStringLiteral("--nts"), QStringLiteral("--nts-ca"), pki.CaFile(),
                                           QStringLiteral("-j")}, system))
            keSystem.push_back(*ms);
        if (const auto ms = KeyExchangeMs({Server, QStringLiteral("--nts"), QStringLiteral("-j")}, caAlone))
            keCaAlone.push_back(*ms);
    }
    measured &= Report("ke_ms, system store and the test CA", keSystem);
    measured &= Report("ke_ms, the test CA alone", keCaAlone);
    ReportRatio("ke_ms, system store / test CA alone", keSystem, keCaAlone, 2);
    const QString chronyd = ChronyServer::Locate(&error);
    QTemporaryDir dir;
    // chronyd -Q ends once its iburst has given it enough samples: several, seconds apart.
    measured &= Report("chronyd -Q with NTS, whole process", Repeated(ChronydRuns, [&] {
        return ProcessMs(chronyd,
                         ChronydNtsArguments(Server, pki.CaFile(), dir.filePath(QStringLiteral("client.pid"))));
    }));
    return measured ? 0 : 1;
}
