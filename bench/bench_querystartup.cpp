// The command line as a whole process beside python3-ntplib's, each making
// one query to chronyd on loopback: alternating pairs, wall and CPU time and
// peak memory as the kernel accounts them (wait4), and how many libraries a
// query maps. Figures are printed beside their aims, never asserted.
#include "benchstats.h"

#include <support/chronyserver.h>

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int Pairs = 30;
constexpr double WallRatioAim = 0.4;
constexpr double PeakMemoryAimMb = 11;
constexpr double LibrariesAim = 20;

struct Usage {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMb = 0;
};

double Ms(const timeval &time)
{
    return time.tv_sec * 1e3 + time.tv_usec / 1e3;
}

pid_t Spawn(const std::vector<std::string> &command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char *> argv;
        for (const std::string &word : command)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// One whole run of `command`; none when it did not exit with status 0.
std::optional<Usage> Measure(const std::vector<std::string> &command)
{
    const auto start = bench::Clock::now();
    const pid_t pid = Spawn(command);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Usage{bench::MillisecondsBetween(start, bench::Clock::now()), Ms(usage.ru_utime) + Ms(usage.ru_stime),
                 usage.ru_maxrss / 1024.0};
}

// The distinct shared objects `pid` has mapped.
int MappedLibraries(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        const auto path = line.find('/');
        if (path != std::string::npos && line.find(".so", path) != std::string::npos)
            libraries.insert(line.substr(path));
    }
    return int(libraries.size());
}

// Starts a query to a port that never answers and counts the libraries once
// the request has arrived, when the program has loaded all it will.
int LibrariesOfAQuery(const std::string &program)
{
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (silent < 0 || bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return -1;
    const pid_t pid = Spawn({program, "127.0.0.1", "-p", std::to_string(ntohs(address.sin_port)), "-t", "5"});
    pollfd request{silent, POLLIN, 0};
    const int count = pid > 0 && poll(&request, 1, 10000) == 1 ? MappedLibraries(pid) : -1;
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(silent);
    return count;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ChronyServer chrony;
    QString error;
    if (!chrony.Start(&error)) {
        std::fprintf(stderr, "bench_querystartup: %s\n", qPrintable(error));
        return 1;
    }
    const std::string port = std::to_string(chrony.Port());
    const std::vector<std::string> ours{SNTPCLIENT_BINARY, "127.0.0.1", "-p", port, "-j"};
    const std::vector<std::string> theirs{"/usr/bin/python3", SNTP_NTPLIB_QUERY, port};

    std::vector<double> ourWall, theirWall, wallRatio, ourCpu, theirCpu, cpuRatio, ourPeak, theirPeak;
    // One pair to warm the caches, then the counted ones, A B A B.
    for (int pair = -1; pair < Pairs; ++pair) {
        const auto a = Measure(ours);
        const auto b = Measure(theirs);
        if (!a || !b) {
            std::fprintf(stderr, "bench_querystartup: a query failed (ours %s, python3-ntplib %s)\n",
                         a ? "ok" : "failed", b ? "ok" : "failed");
            return 1;
        }
        if (pair < 0)
            continue;
        ourWall.push_back(a->wallMs);
        theirWall.push_back(b->wallMs);
        wallRatio.push_back(a->wallMs / b->wallMs);
        ourCpu.push_back(a->cpuMs);
        theirCpu.push_back(b->cpuMs);
        cpuRatio.push_back(a->cpuMs / b->cpuMs);
        ourPeak.push_back(a->peakMb);
        theirPeak.push_back(b->peakMb);
    }
    using bench::PrintFigure;
    using bench::Summarise;
    PrintFigure("query process, wall", "ms", Summarise(ourWall));
    PrintFigure("python3-ntplib process, wall", "ms", Summarise(theirWall));
    PrintFigure("query / python3-ntplib, wall", "ratio", Summarise(wallRatio), "<=", WallRatioAim);
    PrintFigure("query process, CPU", "ms", Summarise(ourCpu));
    PrintFigure("python3-ntplib process, CPU", "ms", Summarise(theirCpu));
    PrintFigure("query / python3-ntplib, CPU", "ratio", Summarise(cpuRatio));
    PrintFigure("query process, peak memory", "MB", Summarise(ourPeak), "<=", PeakMemoryAimMb);
    PrintFigure("python3-ntplib process, peak memory", "MB", Summarise(theirPeak));
    const int libraries = LibrariesOfAQuery(SNTPCLIENT_BINARY);
    if (libraries < 0) {
        std::fprintf(stderr, "bench_querystartup: the libraries of a query could not be counted\n");
        return 1;
    }
    PrintFigure("libraries a query maps", "count", Summarise({double(libraries)}), "<=", LibrariesAim);
    return 0;
}
