#include "querycommand.h"

#include "windowprogram.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

namespace {
std::unique_ptr<QueryOutput> OutputFor(const QueryOptions &options, LineWriter &out, LineWriter &err)
{
    if (options.plugin)
        return std::make_unique<PluginOutput>(out, err, *options.plugin);
    if (options.json)
        return std::make_unique<JsonOutput>(out, err);
    return std::make_unique<TextOutput>(out, err);
}

std::string LostOutputLine(const LineWriter &writer)
{
    return "sntpclient: 出力を書き込めません(" + writer.Error() + ")";
}

// A closed standard input or error would be reused for the socket, and what
// is written to stderr would go out on it.
void OccupyClosedDescriptors()
{
    for (const int descriptor : {STDIN_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) == -1)
            open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
}
} // namespace

QueryCommand::QueryCommand(const QueryOptions &options, std::FILE *outStream, std::FILE *errStream,
                           QObject *parent)
    : QObject(parent)
    , options(options)
    , out(outStream)
    , err(errStream)
    , output(OutputFor(options, out, err))
    , runner(endpoint, CheckOptions{options.timeoutSeconds})
{
    nextRequest.setSingleShot(true);
    connect(&nextRequest, &QTimer::timeout, this, &QueryCommand::NextRequest);
    connect(&runner, &CheckRunner::Logged, this, [this](const QString &line) {
        lastLine = line.toStdString();
        if (pressed)
            output->Logged(lastLine);
        OutputLost();
    });
    connect(&runner, &CheckRunner::Changed, this, [this] {
        if (!pressed && runner.CurrentSession().CurrentPhase() == Phase::Ready)
            NextRequest();
    });
    connect(&endpoint, &DatagramEndpoint::WsError, this, [this](int number, const QString &description) {
        if (pressed)
            return;
        output->SocketFailed(WsErrorLine(number, description.toStdString()));
        if (!OutputLost())
            Finish(output->Status(false));
    });
    connect(&runner, &CheckRunner::Replied, this, [this](const Reply &reply) {
        output->Replied(reply);
        if (!reply.repeated && !reply.late)
            pressUsable = pressUsable && reply.usable;
        OutputLost();
    });
    connect(&runner, &CheckRunner::PressFailed, this, [this](const PressFailure &failure) {
        output->Failed(CurrentHost().toStdString(), failure);
        pressUsable = false;
        OutputLost();
    });
    connect(&runner, &CheckRunner::TimedOut, this, [this](const SocketAddress &address) {
        // The timeout's own line, just logged, says why.
        const std::string mark = "★";
        const std::string why = lastLine.rfind(mark, 0) == 0 ? lastLine.substr(mark.size()) : lastLine;
        output->Failed(CurrentHost().toStdString(), {"timeout", why, address});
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
    runner.Start();
}

void QueryCommand::NextRequest()
{
    pressed = true;
    pressUsable = true;
    ++requested;
    pressedAtMs = NowMs();
    runner.Press(CurrentHost(), options.port, options.version3);
}

void QueryCommand::EndRequest(bool usable)
{
    everyRequestUsable = everyRequestUsable && usable;
    if (requested < options.count) {
        // Requests start at most once an interval, however long the last one took.
        const std::int64_t wait = std::llround(options.intervalSeconds * 1000) - (NowMs() - pressedAtMs);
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
        Finish(output->Status(everyRequestUsable));
        return;
    }
    requested = 0;
    hostFirstSample = runner.CurrentSession().Samples().EndSerial();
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
    return samples;
}

bool QueryCommand::OutputLost()
{
    if (!out.Failed() && !err.Failed())
        return false;
    if (out.Failed())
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
    runner.Shutdown();
    emit Finished(status);
}

int RunCommandLine(int argc, char *argv[])
{
    OccupyClosedDescriptors();
    QCoreApplication::setApplicationName(QStringLiteral("sntpclient"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SNTPCLIENT_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto parsed = ParseQueryOptions(arguments);
    if (const auto *window = std::get_if<WindowRequest>(&parsed))
        return ExecWindow(window->arguments);

    LineWriter out(stdout);
    LineWriter err(stderr);
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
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
