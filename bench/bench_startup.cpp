// One start-up of the window: QApplication and the shown window until both
// the endpoint's first Ready and the window's first exposure (on X, when it is
// mapped). Prints the times since the process started (from /proc/self/stat)
// and the resident memory at Ready, then exits; bench_hello does the same for
// a Qt Widgets hello, so the two can be run side by side. Given a path, it
// saves its mappings (smaps) there at Ready.
#include "benchstats.h"
#include "startupclock.h"

#include <window/sntpfrm.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    const double mainMs = bench::BootTimeMs();
    QApplication app(argc, argv);
    sntpfrm window;
    window.show();
    std::optional<double> readyMs, exposedMs;
    long readyKb = 0;
    const auto finish = [&] {
        if (!readyMs || !exposedMs)
            return;
        std::printf("startup ready_ms %.2f exposed_ms %.2f main_to_ready_ms %.2f rss_kb %ld tick_ms %.0f\n",
                    *readyMs, *exposedMs, *readyMs - (mainMs - bench::ProcessStartMs()), readyKb,
                    1000.0 / double(sysconf(_SC_CLK_TCK)));
        std::fflush(stdout);
        app.exit(0);
    };
    QObject::connect(&window.Udp1, &UdpEndpoint::Ready, &app, [&] {
        readyMs = bench::SinceProcessStartMs();
        readyKb = bench::ResidentKb();
        bench::SaveMappings(argc > 1 ? argv[1] : nullptr);
        finish();
    }, Qt::SingleShotConnection);
    QTimer poll; // exposure is a property of the native window, without a signal
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!exposedMs && window.windowHandle() && window.windowHandle()->isExposed()) {
            exposedMs = bench::SinceProcessStartMs();
            finish();
        }
    });
    poll.start(0);
    QTimer::singleShot(10000, &app, [&] {
        std::fprintf(stderr, "bench_startup: no Ready and exposure within 10 s\n");
        app.exit(1);
    });
    return app.exec();
}
