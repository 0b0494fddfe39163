#include "querycommand.h"

#include "windowprogram.h"

#include <check/serverinputnormalisation.h>
#include <exchange/repetition.h>
#include <platform/textformat.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Several servers, or every address of one: one verdict from them all.
bool JudgesConsensus(const QueryOptions &options)
{
    return options.hosts.size() > 1 || options.everyAddress;
}

std::unique_ptr<QueryOutput> OutputFor(const QueryOptions &options, LineWriter &out, LineWriter &err)
{
    if (options.plugin)
        return std::make_unique<PluginOutput>(out, err, *options.plugin, options.nts, JudgesConsensus(options));
    if (options.openMetrics)
        return std::make_unique<OpenMetricsOutput>(out, err, options.outputFile);
    if (options.json)
        return std::make_unique<JsonOutput>(out, err);
    if (options.log)
        return std::make_unique<LogOutput>(out, err);
    return std::make_unique<TextOutput>(out, err);
}

std::string LostOutputLine(const LineWriter &writer)
{
    return "sntpclient: 出力を書き込めません(" + writer.Error() + ")";
}

// A closed standard descriptor would be reused for the socket or the eventfd,
// and what is written to it would go there. Each is held by /dev/null on its
// own number; says whether standard output was among them.
bool OccupyClosedDescriptors()
{
    bool outputClosed = false;
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        outputClosed = outputClosed || descriptor == STDOUT_FILENO;
        const int null = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != descriptor) {
            dup2(null, descriptor);
            close(null);
        }
    }
    return outputClosed;
}
} // namespace

QueryCommand::QueryCommand(const QueryOptions &options, std::FILE *outStream, std::FILE *errStream,
                           QObject *parent)
    : QObject(parent)
    , options(options)
    , out(outStream)
    , err(errStream)
    , verbose(err, options.verbosity)
    , output(OutputFor(options, out, err))
    , runner(endpoint, CheckOptions{{options.timeoutSeconds, options.family, options.everyAddress,
                                     options.ntsKePort, options.ntsTrustFile, options.interleaved,
                                     options.count > 1 ? options.intervalSeconds : 0},
                                    options.count > 1})
    , intervalSeconds(options.intervalSeconds)
{
    lookupDeadline.setSingleShot(true);
    nextRequest.setSingleShot(true);
    connect(&nextRequest, &QTimer::timeout, this, &QueryCommand::NextRequest);
    connect(&runner, &CheckRunner::Logged, this, [this](const std::string &line) {
        if (pressed) {
            output->Logged(line);
            verbose.Show(line);
        }
        OutputLost();
    });
    connect(&runner, &CheckRunner::Changed, this, [this] {
        if (!pressed && runner.CurrentSession().CurrentPhase() == Phase::Ready)
            NextRequest();
    });
    connect(&endpoint, &DatagramEndpoint::WsError, this, [this](int number, const QString &description) {
        if (pressed)
            return;
        output->SocketFailed(number, description.toStdString());
        if (!OutputLost())
            Finish(output->Status(false));
    });
    connect(&runner, &CheckRunner::Replied, this, [this](const Reply &reply) {
        output->Replied(reply);
        if (!reply.repeated && !reply.late) {
            consensus.Add(reply);
            pressUsable = pressUsable && reply.usability.Usable();
            ObeyDemand(reply);
            if (reply.interleavingRefused)
                output->Notice(std::string(InterleavedRefusedLine));
        }
        OutputLost();
    });
    connect(&runner, &CheckRunner::PressFailed, this, [this](const PressFailure &failure) {
        output->Failed(CurrentHost().toStdString(), failure, clock().realtimeNs);
        pressUsable = false;
        OutputLost();
    });
    connect(&runner, &CheckRunner::TimedOut, this, [this](const PressFailure &failure) {
        output->Failed(CurrentHost().toStdString(), failure, clock().realtimeNs);
        pressUsable = false;
        OutputLost();
    });
    connect(&runner, &CheckRunner::PressEnded, this, [this] {
        if (!finished)
            EndRequest(pressUsable);
    });
}

void QueryCommand::SetClock(ClockSource replacement)
{
    clock = replacement;
    runner.SetClock(std::move(replacement));
}

void QueryCommand::Start()
{
    if (options.count > 1)
        ResolveForRepetition(0);
    else
        runner.Start();
}

void QueryCommand::ResolveForRepetition(qsizetype index)
{
    if (index == options.hosts.size()) {
        runner.Start();
        return;
    }
    const auto input = CheckServerInput(NormalisedHost(options.hosts[index]).toStdString(), options.port.toStdString());
    const std::string host = std::get<ServerInput>(input).host;
    if (const auto literal = SocketAddress::FromText(host, 0)) {
        RepetitionResolved(index, {*literal});
        return;
    }
    // A name that does not resolve in time is left to the press, which says why.
    connect(&lookupDeadline, &QTimer::timeout, this, [this, index] {
        lookup.Cancel();
        ResolveForRepetition(index + 1);
    }, Qt::SingleShotConnection);
    lookupDeadline.start(int(std::llround(options.timeoutSeconds * 1000)));
    lookup.Start(host, [this, index, host](const LookupResult &result) {
        lookupDeadline.stop();
        lookupDeadline.disconnect(this);
        const auto *found = std::get_if<std::vector<SocketAddress>>(&result);
        if (!found) {
            ResolveForRepetition(index + 1);
            return;
        }
        runner.Remember(host, *found);
        RepetitionResolved(index, *found);
    });
}

void QueryCommand::RepetitionResolved(qsizetype index, const std::vector<SocketAddress> &found)
{
    const auto usable = UsableAddresses(found, true, options.family);
    const auto *addresses = std::get_if<std::vector<SocketAddress>>(&usable);
    if (addresses && options.intervalSeconds < PublicMinimumIntervalSeconds) {
        const auto outside = std::find_if_not(addresses->begin(), addresses->end(), IsLocalAddress);
        if (outside != addresses->end()) {
            err.Write(TooFrequentText(options.intervalSeconds, options.hosts[index].toStdString(), *outside));
            Finish(ExitUsage);
            return;
        }
    }
    ResolveForRepetition(index + 1);
}

void QueryCommand::ObeyDemand(const Reply &reply)
{
    if (requested >= options.count || stopped)
        return; // nothing more is due to this server
    switch (DemandOf(reply)) {
    case ServerDemand::None:
        return;
    case ServerDemand::Stop:
        stopped = true;
        output->Notice(StopLine(reply.kissCode.value_or("")));
        return;
    case ServerDemand::SlowDown:
        intervalSeconds = SlowedIntervalSeconds(intervalSeconds);
        output->Notice(SlowDownLine(intervalSeconds));
        return;
    }
}

void QueryCommand::NextRequest()
{
    pressed = true;
    pressUsable = true;
    ++requested;
    pressedAtMs = NowMs();
    runner.Press(CurrentHost(), options.port, options.version3, options.nts);
}

void QueryCommand::EndRequest(bool usable)
{
    everyRequestUsable = everyRequestUsable && usable;
    if (requested < options.count && !stopped) {
        // Requests start at most once an interval, however long the last one took.
        const std::int64_t wait = std::llround(intervalSeconds * 1000) - (NowMs() - pressedAtMs);
        lastWaitMs = int(std::max<std::int64_t>(0, wait));
        nextRequest.start(*lastWaitMs);
        return;
    }
    EndHost();
}

void QueryCommand::EndHost()
{
    output->HostEnded(HostSamples(), options.count);
    if (OutputLost())
        return;
    if (++hostIndex == options.hosts.size()) {
        if (JudgesConsensus(options)) {
            consensus.Conclude();
            output->Agreed(consensus);
        }
        output->RunEnded();
        if (OutputLost())
            return;
        Finish(output->Status(everyRequestUsable));
        return;
    }
    requested = 0;
    intervalSeconds = options.intervalSeconds;
    stopped = false;
    hostFirstSample = runner.CurrentSession().Samples().EndSerial();
    hostFirstLoss = runner.CurrentSession().Samples().EndLossSerial();
    nextRequest.start(0); // another server: no interval to keep
}

SampleList QueryCommand::HostSamples() const
{
    const SampleList &all = runner.CurrentSession().Samples();
    SampleList samples;
    for (std::size_t i = 0; i < all.Size(); ++i) {
        if (all.FirstSerial() + i >= hostFirstSample)
            samples.Add(all[i]);
    }
    for (std::size_t i = 0; i < all.LossCount(); ++i) {
        if (all.FirstLossSerial() + i >= hostFirstLoss)
            samples.AddLoss(all.LossAt(i));
    }
    return samples;
}

bool QueryCommand::OutputLost()
{
    if (!out.Failed() && !err.Failed())
        return false;
    if (out.Failed() && !finished)
        err.Write(LostOutputLine(out));
    Finish(ExitOutputLost);
    return true;
}

void QueryCommand::Finish(int status)
{
    if (finished)
        return;
    finished = true;
    nextRequest.stop();
    lookup.Cancel();
    runner.TellLosses();
    // What the shutdown itself reports (a send on the closed socket) is no part of the run.
    runner.disconnect(this);
    endpoint.disconnect(this);
    runner.Shutdown();
    emit Finished(status);
}

int RunCommandLine(int argc, char *argv[])
{
    const bool outputClosed = OccupyClosedDescriptors();
    QCoreApplication::setApplicationName(QStringLiteral("sntpclient"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SNTPCLIENT_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto parsed = ParseQueryOptions(arguments);
    if (const auto *window = std::get_if<WindowRequest>(&parsed))
        return ExecWindow(window->arguments);

    // A reader that went away is lost output like any other, with its exit status.
    std::signal(SIGPIPE, SIG_IGN);
    LineWriter out(stdout);
    LineWriter err(stderr);
    if (outputClosed) {
        err.Write("sntpclient: 標準出力が閉じているため、結果を書き込めません");
        return QueryCommand::ExitOutputLost;
    }
    if (const auto *exit = std::get_if<QueryExit>(&parsed)) {
        if (exit->status == 0) {
            if (out.Write(exit->text.toStdString()))
                return 0;
            err.Write(LostOutputLine(out));
            return QueryCommand::ExitOutputLost;
        }
        if (exit->status == int(PluginStatus::Unknown))
            out.Write(UnknownLine("invalid arguments (see sntpclient --help)"));
        err.Write(exit->text.toStdString());
        return exit->status;
    }
    QCoreApplication app(argc, argv);
    QueryCommand command(std::get<QueryOptions>(parsed), stdout, stderr);
    QObject::connect(&command, &QueryCommand::Finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    command.Start();
    return app.exec();
}
