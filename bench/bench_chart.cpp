// The chart window at 1,000, 10,000 and 100,000 samples: the window thread's
// time for one new reply (from the list's Add to the repaint it causes), a
// full repaint, opening the window, its memory above the samples', and a
// saved run of 100,000 rows opened from its CSV.
#include "benchstats.h"
#include "eventtiming.h"
#include "eventwait.h"

#include <window/chartplot.h>
#include <window/chartwindow.h>
#include <window/samplecsv.h>
#include <window/samplecsvreader.h>

#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {
constexpr int Replies = 40;
constexpr int Repaints = 30;
constexpr int Opens = 5;
constexpr std::int64_t Start = 1797750982'000000000; // 2026-12-20 16:16:22 in UTC+9

// Checks a second apart against chronyd on loopback: offsets of a few µs,
// round trips of tens.
class Run {
public:
    Sample Next()
    {
        Sample sample;
        sample.receiveNs = Start + serial++ * 1'000'000'000;
        sample.server = "127.0.0.1";
        sample.address = "127.0.0.1";
        sample.port = 11123;
        sample.offsetNs = std::int64_t(offset(random));
        sample.delayNs = 30'000 + std::int64_t(delay(random));
        sample.stratum = 8;
        return sample;
    }

private:
    std::mt19937 random{1};
    std::normal_distribution<double> offset{2'000, 3'000};
    std::exponential_distribution<double> delay{1.0 / 40'000};
    std::int64_t serial = 0;
};

// Turns the event loop until the window has painted once more.
double MegabytesFrom(long kb)
{
    return kb / 1024.0;
}

// Opens a window over `live` (or over a saved run) until its first paint: ms.
double TimeOpening(EventTimingApplication &app, const std::function<std::unique_ptr<ChartWindow>()> &make,
                   std::unique_ptr<ChartWindow> &window)
{
    app.Reset();
    const auto start = bench::Clock::now();
    window = make();
    window->show();
    bench::WaitFor(5000, [&app] { return app.paints > 0; });
    return bench::MillisecondsBetween(start, bench::Clock::now());
}
} // namespace

int main(int argc, char *argv[])
{
    EventTimingApplication app(argc, argv);
    std::map<std::size_t, double> perReply;
    for (const std::size_t n : {std::size_t(1000), std::size_t(10000), std::size_t(100000)}) {
        const std::string at = " at " + std::to_string(n / 1000) + "k";
        Run run;
        const long bare = bench::ResidentKb();
        SampleList samples;
        for (std::size_t i = 0; i < n; ++i)
            samples.Add(run.Next());
        const long filled = bench::ResidentKb();

        std::vector<double> opening;
        std::unique_ptr<ChartWindow> window;
        for (int i = 0; i < Opens; ++i) {
            window.reset();
            opening.push_back(TimeOpening(app, [&] { return std::make_unique<ChartWindow>(&samples); }, window));
        }
        const long shown = bench::ResidentKb();

        std::vector<double> replies;
        for (int i = 0; i < Replies; ++i) {
            app.Reset();
            const auto start = bench::Clock::now();
            samples.Add(run.Next());
            window->Refresh();
            const double direct = bench::MillisecondsBetween(start, bench::Clock::now());
            if (!bench::WaitFor(5000, [&app] { return app.paints > 0; })) {
                std::fprintf(stderr, "bench_chart: no repaint after a new reply\n");
                return 1;
            }
            replies.push_back(direct + app.driverMs + app.paintMs + app.otherMs);
        }
        std::vector<double> repaints;
        for (int i = 0; i < Repaints; ++i) {
            const auto start = bench::Clock::now();
            window->Plot()->repaint();
            repaints.push_back(bench::MillisecondsBetween(start, bench::Clock::now()));
        }

        const bench::Summary reply = bench::Summarise(replies);
        perReply[n] = reply.median;
        const bool largest = n == 100000;
        bench::PrintFigure("chart: a new reply" + at, "ms", reply, largest ? "<=" : "-", 2);
        bench::PrintFigure("chart: full repaint" + at, "ms", bench::Summarise(repaints), largest ? "<=" : "-", 10);
        bench::PrintFigure("chart: opening" + at, "ms", bench::Summarise(opening), largest ? "<=" : "-", 50);
        bench::PrintFigure("chart: samples' memory" + at, "MB", bench::Summarise({MegabytesFrom(filled - bare)}));
        bench::PrintFigure("chart: memory above the samples" + at, "MB",
                           bench::Summarise({MegabytesFrom(shown - filled)}), largest ? "<=" : "-", 20);
        if (largest) {
            // The flat cost's aim: 100k within half as much again as 1k.
            bench::PrintFigure("chart: a new reply, 100k over 1k", "x",
                               bench::Summarise({perReply[100000] / perReply[1000]}), "<=", 1.5);
            std::vector<double> adds;
            for (int i = 0; i < 2000; ++i) {
                const auto start = bench::Clock::now();
                samples.Add(run.Next());
                adds.push_back(bench::MillisecondsBetween(start, bench::Clock::now()) * 1000);
            }
            bench::PrintFigure("samples: Add with statistics at 100k", "us", bench::Summarise(adds));
        }
    }

    // A saved run of 100,000 rows: reading it, and the window opened over it.
    QTemporaryDir dir;
    Run run;
    SampleList saved;
    for (std::size_t i = 0; i < SampleList::DefaultCapacity; ++i)
        saved.Add(run.Next());
    const QString path = dir.filePath("run.csv");
    if (!SaveSamplesCsv(path, saved).isEmpty()) {
        std::fprintf(stderr, "bench_chart: could not write %s\n", qPrintable(path));
        return 1;
    }
    std::vector<double> parsing, viewing;
    for (int i = 0; i < Opens; ++i) {
        auto opened = std::make_unique<SampleList>();
        const auto start = bench::Clock::now();
        if (!OpenSamplesCsv(path, *opened).isEmpty()) {
            std::fprintf(stderr, "bench_chart: could not read %s\n", qPrintable(path));
            return 1;
        }
        parsing.push_back(bench::MillisecondsBetween(start, bench::Clock::now()));
        std::unique_ptr<ChartWindow> window;
        viewing.push_back(TimeOpening(app, [&] {
            auto made = std::make_unique<ChartWindow>(nullptr);
            made->ShowSavedRun(std::move(opened), "run.csv");
            return made;
        }, window));
    }
    bench::PrintFigure("chart: reading a 100k-row CSV", "ms", bench::Summarise(parsing));
    bench::PrintFigure("chart: opening over it", "ms", bench::Summarise(viewing), "<=", 50);
    return 0;
}
