// The window under a steady flood on its port: a paced sender thread fires
// 100,000 datagrams/s at it for 3 s while the window makes checks against
// chronyd one after another. Figures: how many of the flood's datagrams the
// window announced or counted as dropped, how many checks completed, and the
// worst lateness of a 10 ms timer on the window's thread.
#include "benchstats.h"

#include <support/chronyserver.h>
#include <window/sntpfrm.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int Rate = 100000;        // datagrams/s
constexpr int FloodMs = 3000;
constexpr int ChecksWanted = 10;

// Sends 48-byte datagrams to 127.0.0.1:`port` at `Rate` for `FloodMs`, in
// 1 ms slices so that the pace holds whatever the scheduler does.
class PacedFlood {
public:
    explicit PacedFlood(quint16 port)
        : thread([this, port] { Run(port); })
    {
    }
    ~PacedFlood() { thread.join(); }
    bool Running() const { return !done; }
    int Sent() const { return sent; }

private:
    void Run(quint16 port)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char payload[48] = {};
        const auto start = std::chrono::steady_clock::now();
        for (int slice = 0; slice < FloodMs; ++slice) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(slice));
            for (int i = 0; i < Rate / 1000; ++i) {
                if (sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0)
                    ++sent;
            }
        }
        close(fd);
        done = true;
    }

    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::thread thread;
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
    sntpfrm window;
    window.Combo1->setEditText(QStringLiteral("127.0.0.1"));
    window.Text1->setText(QString::number(chrony.Port()));
    window.show();
    QElapsedTimer wait;
    wait.start();
    while (!window.Command1->isEnabled() && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    int announced = 0;
    quint64 dropped = 0;
    QObject::connect(&window.Udp1, &UdpEndpoint::Received, [&] { ++announced; });
    QObject::connect(&window.Udp1, &UdpEndpoint::Dropped, [&](quint64 count) { dropped += count; });
    int checksMade = 0;
    int checksCompleted = 0;
    QObject::connect(&window.Runner, &CheckRunner::Replied, [&](const Reply &reply) {
        if (!reply.repeated)
            ++checksCompleted;
    });

    // The pulse: how late a 10 ms timer fires on the window's thread.
    std::vector<double> lateness;
    QElapsedTimer sinceTick;
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] { lateness.push_back(double(sinceTick.restart() - 10)); });

    PacedFlood flood(window.Udp1.LocalPort());
    sinceTick.start();
    pulse.start(10);
    // One check after another while the flood lasts, each given a second.
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (checksMade < ChecksWanted && window.Command1->isEnabled()) {
            ++checksMade;
            window.Command1->click();
        }
    });
    presser.start(250);
    while (flood.Running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    presser.stop();
    pulse.stop();
    wait.restart();
    while (wait.elapsed() < 1000) // the last reply, and the queue's tail
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    const int floodAnnounced = announced - checksCompleted;
    std::printf("%d datagrams sent in %d ms; %d announced, %llu counted as dropped; %d of %d checks "
                "during the flood completed; %zu timer ticks\n",
                flood.Sent(), FloodMs, floodAnnounced, static_cast<unsigned long long>(dropped),
                checksCompleted, checksMade, lateness.size());
    bench::PrintFigure("flood 100k/s 3 s: datagrams lost", "count",
                       bench::Summarise({double(flood.Sent() - floodAnnounced)}), "<=", 0);
    bench::PrintFigure("checks completed during the flood", "of 10",
                       bench::Summarise({double(checksCompleted)}), ">=", 10);
    const double worst = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    bench::PrintFigure("10 ms timer lateness in the flood (worst)", "ms", bench::Summarise({worst}), "<=", 50);
    return 0;
}
