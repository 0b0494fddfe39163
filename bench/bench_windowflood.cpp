// The window under floods of its own port, each beside a bare recvmmsg
// receiver in the same run. A steady 100,000 datagrams/s for 3 s while the
// window makes checks against chronyd: what it lost, how many checks
// completed, how late a 10 ms timer fired, the CPU its threads used (against
// the bare receiver's at the same rate) and its own thread's time per stray
// datagram. Then a saturating flood from four senders at full speed: how many
// of ten checks completed, and the rate its reader kept (against the bare
// receiver's under the same flood).
#include "benchstats.h"
#include "loopbackflood.h"

#include <support/chronyserver.h>
#include <window/sntpfrm.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
constexpr int Rate = 100000; // datagrams/s
constexpr auto SteadyFor = 3s;
constexpr int ChecksWanted = 10;
constexpr double ReplyTimeoutSeconds = 2;

double CpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Turns the event loop, sleeping when it has nothing to do, for `ms` or until `done`.
void RunLoop(int ms, const std::function<bool()> &done = [] { return false; })
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
}

// A steady flood on its own thread, which measures its own CPU so that it can be left out.
class SteadyFlood {
public:
    explicit SteadyFlood(quint16 port)
        : thread([this, port] {
            const double cpuBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            sent = bench::SendSteadily(port, Rate, SteadyFor);
            cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
            done = true;
        })
    {
    }
    ~SteadyFlood() { thread.join(); }
    bool Running() const { return !done; }
    std::uint64_t Sent() const { return sent; }
    double Cpu() const { return cpu; } // once done

private:
    std::atomic<std::uint64_t> sent = 0;
    std::atomic<double> cpu = 0;
    std::atomic<bool> done = false;
    std::thread thread;
};

// A bare recvmmsg receiver on a socket of its own.
class BareReceiver {
public:
    BareReceiver()
    {
        descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int bufferBytes = 4 << 20;
        setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof any;
        bind(descriptor, reinterpret_cast<sockaddr *>(&any), sizeof any);
        getsockname(descriptor, reinterpret_cast<sockaddr *>(&any), &length);
        port = ntohs(any.sin_port);
        thread = std::thread([this] {
            const double cpuBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            bench::BareRecvmmsgLoop(descriptor, stop, delivered);
            cpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
        });
    }
    // Stops it; the CPU its thread used.
    double Stop()
    {
        stop = true;
        thread.join();
        close(descriptor);
        return cpu;
    }
    ~BareReceiver()
    {
        if (thread.joinable())
            Stop();
    }
    quint16 Port() const { return port; }
    std::uint64_t Delivered() const { return delivered.load(); }

private:
    int descriptor = -1;
    quint16 port = 0;
    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> delivered = 0;
    double cpu = 0;
    std::thread thread;
};

// The bare receiver's CPU seconds for a steady flood.
double BareSteadyCpu()
{
    BareReceiver bare;
    bench::SendSteadily(bare.Port(), Rate, SteadyFor);
    std::this_thread::sleep_for(100ms);
    return bare.Stop();
}

// The bare receiver's delivered datagrams/s over a second of a saturating flood.
double BareSaturatedRate()
{
    BareReceiver bare;
    bench::Flood flood(bare.Port(), bench::SaturatingSenders);
    std::this_thread::sleep_for(200ms);
    const std::uint64_t before = bare.Delivered();
    const auto start = bench::Clock::now();
    std::this_thread::sleep_for(1s);
    return double(bare.Delivered() - before) / bench::Seconds(bench::Clock::now() - start);
}

struct Checks {
    int made = 0;
    int completed = 0;
};

// Presses the button whenever it is enabled, every `everyMs`, up to ChecksWanted times.
class Presser {
public:
    Presser(sntpfrm &window, int everyMs)
    {
        QObject::connect(&window.Runner, &CheckRunner::Replied, &timer, [this](const Reply &reply) {
            if (!reply.repeated)
                ++checks.completed;
        });
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, &window] {
            if (checks.made < ChecksWanted && window.Command1->isEnabled()) {
                ++checks.made;
                window.Command1->click();
            }
        });
        timer.start(everyMs);
    }
    void Stop() { timer.stop(); }
    Checks checks;

private:
    QTimer timer;
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error)) {
        std::fprintf(stderr, "no chronyd: %s\n", qPrintable(error));
        return 1;
    }
    sntpfrm window(nullptr, LogList::DefaultCapacity, ReplyTimeoutSeconds);
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(chrony.Port()));
    window.show();
    RunLoop(5000, [&] { return window.Command1->isEnabled(); });

    int announced = 0;
    quint64 dropped = 0;
    QObject::connect(&window.Udp1, &UdpEndpoint::Received, [&] { ++announced; });
    QObject::connect(&window.Udp1, &UdpEndpoint::Dropped, [&](quint64 count) { dropped += count; });

    // The steady flood, with the pulse: how late a 10 ms timer fires on the window's thread.
    std::vector<double> lateness;
    QElapsedTimer sinceTick;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] { lateness.push_back(double(sinceTick.restart() - 10)); });
    const double bareCpu = BareSteadyCpu();
    const double processCpuBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadCpuBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    Checks steadyChecks;
    std::uint64_t steadySent = 0;
    double floodCpu = 0;
    {
        SteadyFlood flood(window.Udp1.LocalPort());
        sinceTick.start();
        pulse.start(10);
        Presser presser(window, 250);
        RunLoop(10000, [&] { return !flood.Running(); });
        presser.Stop();
        pulse.stop();
        RunLoop(ReplyTimeoutSeconds * 1000 + 500); // the last reply, and the queue's tail
        steadyChecks = presser.checks;
        steadySent = flood.Sent();
        floodCpu = flood.Cpu();
    }
    const double windowCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpuBefore - floodCpu;
    const double windowThreadCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadCpuBefore;
    const int strays = announced - steadyChecks.completed;
    std::printf("steady: %llu datagrams sent in 3 s; %d announced, %llu counted as dropped; %d of %d checks "
                "completed; CPU %.3f s for the window's threads (%.3f s its own), %.3f s for the bare receiver\n",
                static_cast<unsigned long long>(steadySent), strays, static_cast<unsigned long long>(dropped),
                steadyChecks.completed, steadyChecks.made, windowCpu, windowThreadCpu, bareCpu);
    bench::PrintFigure("flood 100k/s 3 s: datagrams lost", "count",
                       bench::Summarise({double(steadySent) - double(strays)}), "<=", 0);
    bench::PrintFigure("checks completed in the 100k/s flood", "of 10",
                       bench::Summarise({double(steadyChecks.completed)}), ">=", 10);
    const double worst = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    bench::PrintFigure("10 ms timer lateness in the flood (worst)", "ms", bench::Summarise({worst}), "<=", 50);
    bench::PrintFigure("window CPU / bare receiver's at 100k/s", "ratio",
                       bench::Summarise({bareCpu > 0 ? windowCpu / bareCpu : 0}), "<=", 2.5);
    bench::PrintFigure("window thread per stray datagram", "us",
                       bench::Summarise({strays > 0 ? windowThreadCpu * 1e6 / strays : 0}));

    // The saturating flood: ten checks one after another, each given its reply timeout.
    const double bareRate = BareSaturatedRate();
    Checks saturatedChecks;
    double readRate = 0;
    {
        bench::Flood flood(window.Udp1.LocalPort(), bench::SaturatingSenders);
        RunLoop(200);
        const std::uint64_t readBefore = window.Udp1.ReaderTotals().read;
        const auto start = bench::Clock::now();
        Presser presser(window, 100);
        RunLoop(int(ChecksWanted * (ReplyTimeoutSeconds * 1000 + 200)),
                [&] { return presser.checks.made == ChecksWanted && window.Command1->isEnabled(); });
        presser.Stop();
        const DatagramReader::Counters totals = window.Udp1.ReaderTotals();
        readRate = double(totals.read - readBefore) / bench::Seconds(bench::Clock::now() - start);
        saturatedChecks = presser.checks;
        std::printf("saturated: the kernel was asked %llu times to thin the flood out, lately to %.2f of it\n",
                    static_cast<unsigned long long>(totals.floods), totals.keeping);
    }
    std::printf("saturated (%u senders): the window's reader read %.0f datagrams/s, the bare receiver %.0f/s; "
                "%d of %d checks completed\n",
                bench::SaturatingSenders, readRate, bareRate, saturatedChecks.completed, saturatedChecks.made);
    bench::PrintFigure("checks completed in a saturating flood", "of 10",
                       bench::Summarise({double(saturatedChecks.completed)}), ">=", 9);
    return 0;
}
