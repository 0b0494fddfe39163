// One start-up of a Qt Widgets hello, the window's peer in bench_startup:
// QApplication and a shown label until it is first exposed, its Japanese
// text drawn in the window's two fonts, so that both pay for the same glyphs
// and font files. Prints the time
// since the process started and the resident memory then, and exits; given
// a path, it saves its mappings there.
#include "benchstats.h"
#include "startupclock.h"

#include <window/appearance.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget hello;
    QLabel controls(QStringLiteral("こんにちは"));
    controls.setFont(ControlFont());
    QLabel log(QStringLiteral("こんにちは 0123"));
    log.setFont(LogFont());
    QVBoxLayout layout(&hello);
    layout.addWidget(&controls);
    layout.addWidget(&log);
    hello.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!hello.windowHandle() || !hello.windowHandle()->isExposed())
            return;
        std::printf("hello exposed_ms %.2f rss_kb %ld\n", bench::SinceProcessStartMs(), bench::ResidentKb());
        bench::SaveMappings(argc > 1 ? argv[1] : nullptr);
        std::fflush(stdout);
        app.exit(0);
    });
    poll.start(0);
    QTimer::singleShot(10000, &app, [&] {
        std::fprintf(stderr, "bench_hello: not exposed within 10 s\n");
        app.exit(1);
    });
    return app.exec();
}
