// Whole processes under a flood of their own port, each beside a bare
// recvmmsg receiver process under the same flood: the CPU the window and the
// command line use per datagram at a steady 100,000 datagrams/s (and the
// window's own thread's), and, under a saturating flood from four senders,
// how many of ten checks the command line completes against chronyd. The
// rate it reads at is shown, not weighed against the bare receiver's: on
// loopback the senders' pace depends on the receiver's. Usage: bench_processflood SNTPCLIENT
// [--window-only]; the binary may be any build of the tool.
#include "benchstats.h"
#include "loopbackflood.h"

#include <support/chronyserver.h>
#include <support/kerneludp.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
constexpr int Rate = 100000;
constexpr auto SteadyFor = 3s;
constexpr int ChecksWanted = 10;

// The socket inodes a process holds.
std::set<QByteArray> SocketInodes(qint64 pid)
{
    std::set<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QByteArray target = QFile::symLinkTarget(fds.filePath(fd)).toUtf8();
        if (target.contains("socket:["))
            inodes.insert(target.mid(target.indexOf('[') + 1).chopped(1));
    }
    return inodes;
}

// The UDP socket of process `pid`, once it has one (up to 10 s).
std::optional<KernelUdpSocket> UdpSocketOf(qint64 pid)
{
    for (int i = 0; i < 1000; ++i) {
        const std::set<QByteArray> inodes = SocketInodes(pid);
        if (const auto row = FindKernelUdpSocket([&](const QList<QByteArray> &f) { return inodes.count(f[9]) > 0; }))
            return row;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// CPU seconds of a process and of its main thread, from /proc.
struct Cpu {
    double process = 0;
    double mainThread = 0;
};

double StatCpu(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = file.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 (utime, stime), counted from the state as field 3.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

Cpu CpuOf(qint64 pid)
{
    return {StatCpu(QStringLiteral("/proc/%1/stat").arg(pid)),
            StatCpu(QStringLiteral("/proc/%1/task/%1/stat").arg(pid))};
}

// A process under test, killed when done with.
struct Subject {
    QProcess process;
    std::optional<KernelUdpSocket> socket;
    Subject(const QString &program, const QStringList &arguments)
    {
        process.start(program, arguments);
        if (process.waitForStarted(10000))
            socket = UdpSocketOf(process.processId());
    }
    ~Subject()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

struct Steady {
    Cpu cpu;
    std::uint64_t sent = 0;
};

// The CPU a process uses while its port gets a steady 100,000 datagrams/s for 3 s.
std::optional<Steady> SteadyLoad(Subject &subject)
{
    if (!subject.socket)
        return std::nullopt;
    std::this_thread::sleep_for(300ms); // past its start-up
    const qint64 pid = subject.process.processId();
    const Cpu before = CpuOf(pid);
    Steady steady;
    steady.sent = bench::SendSteadily(subject.socket->port, Rate, SteadyFor);
    std::this_thread::sleep_for(200ms);
    const Cpu after = CpuOf(pid);
    steady.cpu = {after.process - before.process, after.mainThread - before.mainThread};
    return steady;
}

// Datagrams/s the kernel handed a process while `running` held under a saturating flood:
// what was sent less what the kernel dropped.
double SaturatedReadRate(quint16 port, const std::function<bool()> &running, std::chrono::milliseconds most)
{
    bench::Flood flood(port, bench::SaturatingSenders);
    const quint64 dropsBefore = KernelDrops(port).value_or(0);
    const auto start = bench::Clock::now();
    quint64 drops = dropsBefore;
    double seconds = 0;
    std::uint64_t sent = 0;
    while (running() && bench::Clock::now() - start < most) {
        std::this_thread::sleep_for(50ms);
        drops = std::max(drops, KernelDrops(port).value_or(0)); // its last reading before the socket goes
        sent = flood.Sent();
        seconds = bench::Seconds(bench::Clock::now() - start);
    }
    return seconds > 0 ? double(sent - std::min<std::uint64_t>(sent, drops - dropsBefore)) / seconds : 0;
}

// The bare receiver, run as a process of its own by this binary.
int BareReceiverMain()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int bufferBytes = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0)
        return 1;
    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> delivered = 0;
    // Ends when this process's standard input closes.
    std::thread watch([&stop] {
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        stop = true;
    });
    bench::BareRecvmmsgLoop(fd, stop, delivered);
    watch.join();
    return 0;
}

double MicrosecondsPerDatagram(const Steady &steady)
{
    return steady.sent > 0 ? steady.cpu.process * 1e6 / double(steady.sent) : 0;
}

// A process's CPU per datagram beside the bare receiver's, against its aim.
void PrintPerDatagram(const std::string &who, const Steady &ours, const Steady &bare, double aim)
{
    const double perDatagram = MicrosecondsPerDatagram(ours);
    const double bareCost = MicrosecondsPerDatagram(bare);
    bench::PrintFigure(who + ", CPU per datagram at 100k/s", "us", bench::Summarise({perDatagram}));
    bench::PrintFigure(who + " / bare, CPU per datagram", "ratio",
                       bench::Summarise({bareCost > 0 ? perDatagram / bareCost : 0}), "<=", aim);
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare-receiver")
        return BareReceiverMain();
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_processflood SNTPCLIENT [--window-only]\n");
        return 2;
    }
    const QString tool = QString::fromLocal8Bit(argv[1]);
    const bool windowOnly = argc > 2 && QByteArray(argv[2]) == "--window-only";
    const QString self = QCoreApplication::applicationFilePath();

    Subject bare(self, {QStringLiteral("--bare-receiver")});
    const std::optional<Steady> bareSteady = SteadyLoad(bare);
    Subject window(tool, {});
    const std::optional<Steady> windowSteady = SteadyLoad(window);
    if (!bareSteady || !windowSteady) {
        std::fprintf(stderr, "bench_processflood: no UDP socket in the bare receiver or the window\n");
        return 1;
    }
    std::printf("steady 100k/s for 3 s: CPU %.2f s for the bare receiver, %.2f s for the window (%.2f s "
                "its main thread)\n",
                bareSteady->cpu.process, windowSteady->cpu.process, windowSteady->cpu.mainThread);
    bench::PrintFigure("bare receiver process, CPU per datagram at 100k/s", "us",
                       bench::Summarise({MicrosecondsPerDatagram(*bareSteady)}));
    PrintPerDatagram("window process", *windowSteady, *bareSteady, 2.5);
    bench::PrintFigure("window process, main thread per datagram", "us",
                       bench::Summarise({windowSteady->cpu.mainThread * 1e6 / double(windowSteady->sent)}));
    if (windowOnly)
        return 0;

    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error)) {
        std::fprintf(stderr, "bench_processflood: %s\n", qPrintable(error));
        return 1;
    }
    const QStringList query{QStringLiteral("--query"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                            QString::number(chrony.Port()), QStringLiteral("-t"), QStringLiteral("2"),
                            QStringLiteral("-j")};
    Subject steadyCommand(tool, query + QStringList{QStringLiteral("-n"), QStringLiteral("40"),
                                                    QStringLiteral("-i"), QStringLiteral("0.2")});
    const std::optional<Steady> commandSteady = SteadyLoad(steadyCommand);
    if (!commandSteady) {
        std::fprintf(stderr, "bench_processflood: no UDP socket in the command line\n");
        return 1;
    }
    std::printf("steady 100k/s for 3 s: CPU %.2f s for the command line\n", commandSteady->cpu.process);
    PrintPerDatagram("command line", *commandSteady, *bareSteady, 2);

    const double bareRate = SaturatedReadRate(bare.socket->port, [] { return true; }, 1000ms);
    Subject command(tool, query + QStringList{QStringLiteral("-n"), QString::number(ChecksWanted),
                                              QStringLiteral("-i"), QStringLiteral("0.2")});
    if (!command.socket) {
        std::fprintf(stderr, "bench_processflood: no UDP socket in the command line\n");
        return 1;
    }
    const double commandRate = SaturatedReadRate(
        command.socket->port, [&] { return !command.process.waitForFinished(0); }, 60000ms);
    command.process.waitForFinished(10000);
    int completed = 0;
    for (const QByteArray &line : command.process.readAllStandardOutput().split('\n'))
        completed += line.contains("\"offset\"") ? 1 : 0;
    std::printf("saturated (%u senders): read %.0f datagrams/s by the command line, %.0f/s by the bare "
                "receiver; %d of %d checks completed\n",
                bench::SaturatingSenders, commandRate, bareRate, completed, ChecksWanted);
    bench::PrintFigure("command line checks in a saturating flood", "of 10", bench::Summarise({double(completed)}),
                       ">=", 9);
    return 0;
}
