// The clock offset the window reports against chronyd on loopback, beside
// python3-ntplib's `offset` against the same chronyd: the window's is read
// from the verdict line of each press, ntplib's from its reply. Both run in
// alternating blocks, so that they see the same server over the same minute.
// chronyd serves this machine's own clock, so both should read about zero;
// what they read instead is each side's bias.
#include "benchstats.h"
#include "eventwait.h"

#include <support/chronyserver.h>
#include <window/sntpfrm.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {
constexpr int Blocks = 4;
constexpr int QueriesPerBlock = 50; // 200 of each in all
constexpr int ReplyTimeoutMs = 2000;

// The offset in seconds a verdict line states, positive when the local
// clock is behind (ntplib's sign); nothing for any other line.
std::optional<double> VerdictOffset(const QString &line)
{
    static const QString prefix = QStringLiteral("\tローカル時刻はサーバー時刻から");
    static const QString behind = QStringLiteral("秒遅れています");
    static const QString ahead = QStringLiteral("秒進んでいます");
    if (line == u"\tローカル時刻はサーバー時刻と一致しています")
        return 0.0;
    if (!line.startsWith(prefix))
        return std::nullopt;
    const bool isBehind = line.endsWith(behind);
    if (!isBehind && !line.endsWith(ahead))
        return std::nullopt;
    bool ok = false;
    const double seconds =
        line.mid(prefix.size(), line.size() - prefix.size() - behind.size()).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return isBehind ? seconds : 0.0 - seconds; // ahead by "0.0" is zero, not -0
}

// One press of the button and the offset its entry states.
std::optional<double> Press(sntpfrm &window)
{
    if (!bench::WaitFor(ReplyTimeoutMs, [&] { return window.Command1->isEnabled(); }))
        return std::nullopt;
    const LogList *list = window.List1;
    int scanned = list->Count();
    std::optional<double> offset;
    window.Command1->click();
    bench::WaitFor(ReplyTimeoutMs, [&] {
        if (list->Count() < scanned)
            scanned = 0; // the log was full and was cleared
        for (; !offset && scanned < list->Count(); ++scanned)
            offset = VerdictOffset(list->Line(scanned));
        return offset.has_value();
    });
    return offset;
}

// `count` queries by python3-ntplib in one process; their offsets in seconds.
std::optional<std::vector<double>> NtplibOffsets(quint16 port, int count, QString *error)
{
    const QString python = qEnvironmentVariableIsSet("SNTP_BENCH_PYTHON")
        ? qEnvironmentVariable("SNTP_BENCH_PYTHON")
        : QStringLiteral("/usr/bin/python3");
    QProcess process;
    process.start(python, {QStringLiteral(SNTP_NTPLIB_QUERY), QString::number(port),
                           QString::number(count)});
    if (!process.waitForFinished(30000)) {
        *error = QStringLiteral("%1 did not finish: %2").arg(python, process.errorString());
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    if (process.exitCode() != 0 || lines.size() != count) {
        *error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    std::vector<double> offsets;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() != 6 || words[4] != "offset_s") {
            *error = QStringLiteral("unexpected output: %1").arg(QString::fromUtf8(line));
            return std::nullopt;
        }
        offsets.push_back(words[5].toDouble());
    }
    return offsets;
}

// The median, and the offset of largest magnitude with its sign, in ms.
void PrintOffsets(const std::string &who, const std::vector<double> &seconds)
{
    std::vector<double> ms;
    double worst = 0;
    for (const double s : seconds) {
        ms.push_back(s * 1000);
        if (std::abs(s * 1000) > std::abs(worst))
            worst = s * 1000;
    }
    const bench::Summary all = bench::Summarise(ms);
    bench::PrintFigure("offset, " + who, "ms", all);
    bench::PrintFigure("offset, " + who + ", worst", "ms", {worst, worst, worst, all.runs});
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error)) {
        std::fprintf(stderr, "bench_offset: %s\n", qPrintable(error));
        return 1;
    }

    sntpfrm window;
    window.show();
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(chrony.Port()));
    Press(window); // the first press pays for the name lookup and the view's first layouts

    std::vector<double> windowOffsets, ntplibOffsets;
    int unanswered = 0;
    bool ntplibWorks = true;
    const auto start = bench::Clock::now();
    for (int block = 0; block < Blocks; ++block) {
        for (int i = 0; i < QueriesPerBlock; ++i) {
            if (const std::optional<double> offset = Press(window))
                windowOffsets.push_back(*offset);
            else
                ++unanswered;
        }
        if (!ntplibWorks)
            continue;
        if (const auto offsets = NtplibOffsets(chrony.Port(), QueriesPerBlock, &error)) {
            ntplibOffsets.insert(ntplibOffsets.end(), offsets->begin(), offsets->end());
        } else {
            std::printf("python3-ntplib query failed, no peer figures: %s\n", qPrintable(error));
            ntplibWorks = false;
        }
    }
    if (windowOffsets.empty()) {
        std::fprintf(stderr, "bench_offset: no verdict from any press\n");
        return 1;
    }
    std::printf("%zu presses and %zu ntplib queries in %.1f s (%d presses unanswered); the "
                "window states offsets to 0.1 ms\n",
                windowOffsets.size(), ntplibOffsets.size(),
                bench::MillisecondsBetween(start, bench::Clock::now()) / 1000, unanswered);
    PrintOffsets("window", windowOffsets);
    if (!ntplibOffsets.empty())
        PrintOffsets("ntplib", ntplibOffsets);
    return 0;
}
