#include "querycommand.h"

#include "jsonline.h"

#include <exchange/samples.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

QueryCommand::QueryCommand(const QueryOptions &options, std::FILE *out, std::FILE *err, QObject *parent)
    : QObject(parent)
    , options(options)
    , out(out)
    , err(err)
    , runner(endpoint, options.timeoutSeconds)
{
    nextRequest.setSingleShot(true);
    connect(&nextRequest, &QTimer::timeout, this, &QueryCommand::NextRequest);
    connect(&runner, &CheckRunner::Logged, this, [this](const std::string &line) {
        if (pressed && !this->options.json)
            Print(this->out, QString::fromStdString(line));
    });
    connect(&runner, &CheckRunner::Changed, this, [this] {
        if (!pressed && runner.CurrentSession().CurrentPhase() == Phase::Ready)
            NextRequest();
    });
    connect(&endpoint, &DatagramEndpoint::WsError, this, [this](int number, const QString &description) {
        if (pressed)
            return;
        Print(this->err, QString::fromStdString(WsErrorLine(number, description.toStdString())));
        Finish(ExitSomeUnanswered);
    });
    connect(&runner, &CheckRunner::Replied, this, [this](const Reply &reply) {
        if (reply.repeated || !awaitingOutcome)
            return; // the entry is in the log; the request was settled already
        if (this->options.json)
            Print(this->out, QString::fromStdString(ReplyJson(reply)));
        EndRequest(true);
    });
    connect(&runner, &CheckRunner::PressFailed, this, [this](const QString &description) {
        if (this->options.json)
            Print(this->out, QString::fromStdString(FailureJson(this->options.host.toStdString(),
                                                                description.toStdString())));
        EndRequest(false);
    });
    connect(&runner, &CheckRunner::TimedOut, this, [this] {
        if (this->options.json)
            Print(this->out, QString::fromStdString(FailureJson(this->options.host.toStdString(), "timeout")));
        EndRequest(false);
    });
}

void QueryCommand::Start()
{
    runner.Start();
}

void QueryCommand::Print(std::FILE *stream, const QString &line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stream);
    std::fflush(stream);
}

void QueryCommand::NextRequest()
{
    pressed = true;
    awaitingOutcome = true;
    ++requested;
    sincePress.start();
    runner.Press(options.host, options.port, options.version3);
}

void QueryCommand::EndRequest(bool replied)
{
    awaitingOutcome = false;
    answered += replied ? 1 : 0;
    if (requested < options.count) {
        // Requests start at most once an interval, and never before the last one ended.
        const qint64 wait = std::llround(options.intervalSeconds * 1000) - sincePress.elapsed();
        nextRequest.start(int(std::max<qint64>(0, wait)));
        return;
    }
    if (options.count > 1 && !options.json)
        Print(out, QString::fromStdString(StatisticsText(ComputeStatistics(runner.CurrentSession().Samples()))));
    Finish(answered == options.count ? ExitAllAnswered : ExitSomeUnanswered);
}

void QueryCommand::Finish(int status)
{
    runner.Shutdown();
    emit Finished(status);
}

int RunCommandLine(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("sntpclient"));
    app.setApplicationVersion(QStringLiteral(SNTPCLIENT_VERSION));
    const auto parsed = ParseQueryOptions(app.arguments());
    if (const auto *exit = std::get_if<QueryExit>(&parsed)) {
        const QByteArray text = exit->text.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, std::size_t(text.size()), exit->status == 0 ? stdout : stderr);
        return exit->status;
    }
    QueryCommand command(std::get<QueryOptions>(parsed), stdout, stderr);
    QObject::connect(&command, &QueryCommand::Finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    command.Start();
    return app.exec();
}
