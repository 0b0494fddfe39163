// Milliseconds from the press of the Check button on a real window to the
// entry's closing empty line in the log, against chronyd on loopback; then
// the same query by python3-ntplib against the same chronyd, side by side:
// in a fresh process each (its first call), and warm (later calls in one process).
#include "benchstats.h"
#include "eventtiming.h"
#include "eventwait.h"

#include <support/chronyserver.h>
#include <window/sntpfrm.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {
constexpr int WarmUpQueries = 3;
constexpr int TimedQueries = 50;
constexpr int PeerQueries = 11;
constexpr int ReplyTimeoutMs = 2000;
constexpr int IdleMs = 100;

struct Query {
    double sentMs = 0;     // press to the Udp1_Sent line
    double receivedMs = 0; // press to the Udp1_Received line
    double entryMs = 0;    // press to the closing empty line, stored in the log
    double shownMs = 0;    // press to that line reaching the view
    double paintMs = 0;    // painting between the press and the stored closing line
};

// One press. The log's stored lines are looked at after every event, so each
// time is that of the end of the event that logged the line; the view's
// insertions tell when the closing line was shown.
std::optional<Query> Press(EventTimingApplication &app, sntpfrm &window)
{
    if (!bench::WaitFor(ReplyTimeoutMs, [&] { return window.Command1->isEnabled(); }))
        return std::nullopt;
    // On an idle log, as a user's press finds it: the previous entry shown, and some frames since.
    const QDeadlineTimer idle(IdleMs);
    bench::WaitFor(IdleMs, [&] { return idle.hasExpired(); });
    const LogList *list = window.List1;
    Query query;
    bool received = false;
    int closingRow = -1;
    bool shown = false;
    int scanned = list->Count();
    bench::Clock::time_point start;

    app.afterEvent = [&] {
        if (closingRow >= 0)
            return;
        const auto now = bench::Clock::now();
        if (list->Count() < scanned)
            scanned = 0; // the log was full and was cleared
        for (; scanned < list->Count(); ++scanned) {
            const QString &line = list->Line(scanned);
            if (line == u"Udp1_Sent") {
                query.sentMs = bench::MillisecondsBetween(start, now);
            } else if (line.startsWith(u"Udp1_Received:From ")) {
                received = true;
                query.receivedMs = bench::MillisecondsBetween(start, now);
            } else if (received && line.isEmpty()) {
                closingRow = scanned;
                query.entryMs = bench::MillisecondsBetween(start, now);
                query.paintMs = app.paintMs;
                break;
            }
        }
    };
    const auto connection = QObject::connect(
        list->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int, int last) {
            if (closingRow >= 0 && last >= closingRow && !shown) {
                shown = true;
                query.shownMs = bench::MillisecondsBetween(start, bench::Clock::now());
            }
        });
    app.Reset();
    start = bench::Clock::now();
    window.Command1->click();
    const bool answered = bench::WaitFor(ReplyTimeoutMs, [&] { return closingRow >= 0; });
    // The view may be given the line in the same event or a frame later.
    if (answered && !shown && list->model()->rowCount() > closingRow) {
        shown = true;
        query.shownMs = query.entryMs;
    }
    bench::WaitFor(ReplyTimeoutMs, [&] { return shown; });
    app.afterEvent = nullptr;
    QObject::disconnect(connection);
    if (!answered || !shown)
        return std::nullopt;
    return query;
}

struct PeerRun {
    double commandMs = 0;
    double requestMs = 0;     // the first request() call
    double delayMs = 0;
    std::vector<double> warmMs; // the calls after it
};

// One process making `count` queries.
std::optional<PeerRun> RunNtplib(quint16 port, int count, QString *error)
{
    const QString python = qEnvironmentVariableIsSet("SNTP_BENCH_PYTHON")
        ? qEnvironmentVariable("SNTP_BENCH_PYTHON")
        : QStringLiteral("/usr/bin/python3");
    QProcess process;
    const auto start = bench::Clock::now();
    process.start(python, {QStringLiteral(SNTP_NTPLIB_QUERY), QString::number(port), QString::number(count)});
    if (!process.waitForFinished(10000)) {
        *error = QStringLiteral("%1 did not finish: %2").arg(python, process.errorString());
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    PeerRun run;
    run.commandMs = bench::MillisecondsBetween(start, bench::Clock::now());
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (process.exitCode() != 0 || words.size() != 6 || lines.size() != count) {
            *error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
            return std::nullopt;
        }
        if (&line == &lines.first()) {
            run.requestMs = words[1].toDouble();
            run.delayMs = words[3].toDouble();
        } else {
            run.warmMs.push_back(words[1].toDouble());
        }
    }
    return run;
}
} // namespace

int main(int argc, char *argv[])
{
    EventTimingApplication app(argc, argv);
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error)) {
        std::fprintf(stderr, "bench_exchange: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("chronyd on 127.0.0.1:%u\n", chrony.Port());

    sntpfrm window;
    window.show();
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(chrony.Port()));

    for (int i = 0; i < WarmUpQueries; ++i)
        Press(app, window);
    std::vector<double> sent, received, entry, shown, paint;
    for (int i = 0; i < TimedQueries; ++i) {
        const std::optional<Query> query = Press(app, window);
        if (!query)
            continue;
        sent.push_back(query->sentMs);
        received.push_back(query->receivedMs);
        entry.push_back(query->entryMs);
        shown.push_back(query->shownMs);
        paint.push_back(query->paintMs);
    }
    if (entry.empty()) {
        std::fprintf(stderr, "bench_exchange: no reply from chronyd to any press\n");
        return 1;
    }
    std::printf("%zu of %d presses answered; median press to Udp1_Received line %.3f ms, painting "
                "before the closing line %.3f ms\n",
                entry.size(), TimedQueries, bench::Summarise(received).median,
                bench::Summarise(paint).median);
    bench::PrintFigure("press to Udp1_Sent line", "ms", bench::Summarise(sent));
    bench::PrintFigure("press to closing line (stored)", "ms", bench::Summarise(entry), "<=", 2);
    bench::PrintFigure("press to closing line (in view)", "ms", bench::Summarise(shown), "<=", 2);

    std::vector<double> command, request, delay;
    for (int i = 0; i < PeerQueries; ++i) {
        const std::optional<PeerRun> run = RunNtplib(chrony.Port(), 1, &error);
        if (!run) {
            std::printf("python3-ntplib query failed, no peer figures: %s\n", qPrintable(error));
            return 0; // the window's own figures stand; the peer's are missing
        }
        command.push_back(run->commandMs);
        request.push_back(run->requestMs);
        delay.push_back(run->delayMs);
    }
    bench::PrintFigure("ntplib: whole command", "ms", bench::Summarise(command));
    bench::PrintFigure("ntplib: request() call", "ms", bench::Summarise(request));
    bench::PrintFigure("ntplib: its computed delay", "ms", bench::Summarise(delay));
    if (const std::optional<PeerRun> warm = RunNtplib(chrony.Port(), TimedQueries + 1, &error))
        bench::PrintFigure("ntplib: request() call, warm", "ms", bench::Summarise(warm->warmMs));
    return 0;
}
