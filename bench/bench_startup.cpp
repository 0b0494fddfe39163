// One start-up: QApplication and the shown window until the endpoint's first
// Ready. Prints the time since the process started (from /proc/self/stat),
// the time since main() began, and the resident memory, then exits.
#include "benchstats.h"

#include <window/sntpfrm.h>

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <time.h>
#include <unistd.h>

namespace {
double BootTimeMs()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Field 22, starttime: clock ticks after boot at which the process started.
double ProcessStartMs()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold blanks; the fields after it do not.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 22 && rest >> field; ++n) {
    }
    return std::stod(field) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char *argv[])
{
    const double mainMs = BootTimeMs();
    QApplication app(argc, argv);
    sntpfrm window;
    window.show();
    QObject::connect(&window.Udp1, &UdpEndpoint::Ready, &app, [&] {
        const double readyMs = BootTimeMs();
        std::printf("ready_ms %.2f main_to_ready_ms %.2f rss_kb %ld tick_ms %.0f\n",
                    readyMs - ProcessStartMs(), readyMs - mainMs, bench::ResidentKb(),
                    1000.0 / double(sysconf(_SC_CLK_TCK)));
        std::fflush(stdout);
        app.exit(0);
    }, Qt::SingleShotConnection);
    QTimer::singleShot(10000, &app, [&] {
        std::fprintf(stderr, "bench_startup: no Ready within 10 s\n");
        app.exit(1);
    });
    return app.exec();
}
