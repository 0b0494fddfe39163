// AddLog lines per second on the shown window's log at capacity, N lines per
// turn of the event loop, the loop turning between batches as it does in use,
// so the log keeps its newest line in view and paints as it goes.
#include "benchstats.h"
#include "eventtiming.h"
#include "samplereply.h"

#include <exchange/analysis.h>
#include <exchange/report.h>
#include <exchange/timescale.h>
#include <window/sntpfrm.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// The lines of one real entry, as the runner logs them (UTF-8), so line lengths and indentation are typical.
std::vector<std::string> EntryLines()
{
    const SampleExchange sample = MakeSampleExchange();
    std::vector<std::string> lines{"Udp1_Received:From 127.0.0.1:123"};
    LogLines entry;
    if (const auto reply = AnalyseResponse(sample.request, sample.from, sample.reply, sample.arrival,
                                           ComputeEpochOffset()))
        ReportResponse(*reply, entry);
    lines.insert(lines.end(), entry.begin(), entry.end());
    return lines;
}

bool NewestInView(const LogList *list)
{
    const QModelIndex newest = list->model()->index(list->Count() - 1, 0);
    return list->viewport()->rect().intersects(list->visualRect(newest));
}

void Settle(QApplication &app, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        app.processEvents(QEventLoop::AllEvents, 5);
}

struct Setting {
    int batch; // lines a turn
    int runs;
    const char *what;
};
} // namespace

int main(int argc, char *argv[])
{
    EventTimingApplication app(argc, argv);
    sntpfrm window;
    window.show();
    LogList *list = window.List1;

    // Let the endpoint's Ready line arrive first, so nothing but the runs logs.
    Settle(app, 300);
    const std::vector<std::string> lines = EntryLines();
    std::size_t next = 0;
    auto addOne = [&] {
        window.AddLog(lines[next]);
        next = (next + 1) % lines.size();
    };
    const int capacity = list->Capacity();

    // Without turning the event loop: what the model and view bookkeeping cost alone.
    {
        std::vector<double> rates;
        for (int run = 0; run < 5; ++run) {
            const auto start = bench::Clock::now();
            for (int i = 0; i < capacity; ++i)
                addOne();
            rates.push_back(capacity / (bench::MillisecondsBetween(start, bench::Clock::now()) / 1000));
            Settle(app, 20);
        }
        bench::PrintFigure("AddLog alone, no loop turning", "lines/s", bench::Summarise(rates));
    }

    // Each run starts half full and adds for RunMs, going through many
    // clear-and-appends at the highest rates, so the figure is a steady state.
    // It ends once the view has been given its last line and has painted.
    constexpr double RunMs = 500;
    const Setting settings[] = {
        {1, 5, "one line"},
        {22, 5, "one reply's entry"},
        {128, 5, "a flood: 64 datagrams of 2 lines"},
        {4096, 5, "bulk"},
    };
    bool allInView = true;
    for (const Setting &setting : settings) {
        std::vector<double> rates, paintShare, otherShare, addShare, paintEach, frames;
        for (int run = 0; run < setting.runs; ++run) {
            while (list->Count() > capacity / 2) // trim by a clear, untimed
                addOne();
            while (list->Count() < capacity / 2)
                addOne();
            Settle(app, 50);

            int added = 0;
            int ticksAfter = 0;
            QEventLoop loop;
            QTimer ticker;
            ticker.setInterval(0);
            app.driver = &ticker;
            bench::Clock::time_point start, stop;
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                if (bench::MillisecondsBetween(start, bench::Clock::now()) < RunMs) {
                    for (int i = 0; i < setting.batch; ++i)
                        addOne();
                    added += setting.batch;
                    return;
                }
                // Done adding: wait for the view to know every line, then one more turn to paint.
                if (list->model()->rowCount() == list->Count() && ticksAfter++ > 0) {
                    stop = bench::Clock::now();
                    ticker.stop();
                    loop.quit();
                }
            });
            app.Reset();
            start = bench::Clock::now();
            ticker.start();
            loop.exec();
            app.driver = nullptr;
            const double ms = bench::MillisecondsBetween(start, stop);
            rates.push_back(added / (ms / 1000));
            addShare.push_back(100 * app.driverMs / ms);
            paintShare.push_back(100 * app.paintMs / ms);
            otherShare.push_back(100 * app.otherMs / ms);
            paintEach.push_back(app.paints ? app.paintMs / app.paints : 0);
            frames.push_back(app.paints * 1000.0 / ms);
            allInView = allInView && NewestInView(list);
        }
        std::printf("batch %4d (%s): of the time, adding %.0f%%, painting %.0f%%, the rest (show, "
                    "scroll, relayout) %.0f%%; %.0f paints/s of %.2f ms each\n",
                    setting.batch, setting.what, bench::Summarise(addShare).median,
                    bench::Summarise(paintShare).median, bench::Summarise(otherShare).median,
                    bench::Summarise(frames).median, bench::Summarise(paintEach).median);
        bench::PrintFigure("AddLog at capacity, " + std::to_string(setting.batch) + " a turn",
                           "lines/s", bench::Summarise(rates), ">=", 200000);
    }
    std::printf("newest line in view after every run: %s\n", allInView ? "yes" : "no");
    return allInView ? 0 : 1;
}
