// Receiving on loopback, side by side: a bare receiver reading one datagram a
// call, a bare recvmmsg receiver (also with the control data the reader asks
// for), and DatagramReader with a consumer thread taking batches. Figures: the saturated rate under flooding sender threads,
// the loss at a steady 100,000 datagrams/s, and the reader's resident memory
// growth under a flood. Plain C++ and POSIX.
#include "benchstats.h"
#include "loopbackflood.h"

#include <platform/clock.h>
#include <transport/datagramreader.h>
#include <transport/udpsocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using namespace std::chrono_literals;
using bench::Flood;
using bench::Seconds;
using bench::SmallPayload;

// Near the largest datagram: fills the reader's byte cap rather than its count.
constexpr std::size_t LargePayload = 60000;
constexpr int SteadyRate = 100000; // datagrams/s
constexpr auto SteadyFor = 3s;

// Leaves the receiving threads their cores.
unsigned FloodThreads()
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores - std::min(cores, 3u), 1u, 8u);
}

// One way of receiving, run on its own threads until destroyed; counts what it delivered.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual std::uint64_t Delivered() const = 0;
    virtual std::uint64_t Dropped() { return 0; } // what it knows it lost
};

// A thread around a loop that polls when the socket is empty.
class LoopReceiver : public Receiver {
public:
    std::uint64_t Delivered() const override { return delivered.load(); }

protected:
    void Start(int fd, std::function<int()> readOnce)
    {
        thread = std::thread([this, fd, readOnce = std::move(readOnce)] {
            pollfd readable{fd, POLLIN, 0};
            while (!stop.load(std::memory_order_relaxed)) {
                const int got = readOnce();
                if (got > 0)
                    delivered.fetch_add(std::uint64_t(got), std::memory_order_relaxed);
                else
                    poll(&readable, 1, 10);
            }
        });
    }
    void Stop()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> delivered = 0;
    std::thread thread;
};

class RecvfromReceiver : public LoopReceiver {
public:
    explicit RecvfromReceiver(int fd) : buffer(65536)
    {
        Start(fd, [this, fd] {
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr *>(&from), &length);
            return got >= 0 ? 1 : 0;
        });
    }
    ~RecvfromReceiver() override { Stop(); }

private:
    std::vector<std::uint8_t> buffer;
};

// recvmmsg in batches, with or without the control data the reader asks for.
class RecvmmsgReceiver : public LoopReceiver {
public:
    RecvmmsgReceiver(int fd, bool withControl) : batch(withControl)
    {
        Start(fd, [this, fd] { return batch.Read(fd); });
    }
    ~RecvmmsgReceiver() override { Stop(); }

private:
    bench::RecvmmsgBatch batch;
};

// DatagramReader and a consumer thread woken by it, taking batches as the window would.
class ReaderReceiver : public Receiver {
public:
    explicit ReaderReceiver(int fd, bool consume = true)
        : reader(fd, ReadClocks, true, {}, [this] { Wake(); })
    {
        if (consume)
            consumer = std::thread([this] { Consume(); });
    }
    ~ReaderReceiver() override
    {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        woken.notify_one();
        if (consumer.joinable())
            consumer.join();
    }
    std::uint64_t Delivered() const override { return delivered.load(); }
    std::uint64_t Dropped() override { return reader.TakeDropped(); }
    DatagramReader::Counters Totals() const { return reader.Totals(); }

private:
    // The window takes at most this many a turn of its event loop.
    static constexpr std::size_t Take = 256;

    void Wake()
    {
        {
            const std::lock_guard lock(mutex);
            pending = true;
        }
        woken.notify_one();
    }
    void Consume()
    {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                woken.wait(lock, [this] { return pending || stop; });
                if (stop)
                    return;
                pending = false;
            }
            for (std::size_t got = Take; got == Take;) {
                got = reader.Take(batch);
                delivered.fetch_add(got, std::memory_order_relaxed);
            }
        }
    }

    std::mutex mutex;
    std::condition_variable woken;
    bool pending = false;
    bool stop = false;
    std::atomic<std::uint64_t> delivered = 0;
    std::vector<ReceivedDatagram> batch = std::vector<ReceivedDatagram>(Take);
    DatagramReader reader; // after what its wake uses
    std::thread consumer;
};

std::unique_ptr<UdpSocket> OpenSocket()
{
    int error = 0;
    std::unique_ptr<UdpSocket> socket = UdpSocket::Open(0, error);
    if (!socket) {
        std::fprintf(stderr, "bench_receive: no UDP socket: %s\n", std::strerror(error));
        std::exit(1);
    }
    return socket;
}

using MakeReceiver = std::function<std::unique_ptr<Receiver>(int fd)>;
struct Kind {
    const char *name;
    MakeReceiver make;
};

const Kind Kinds[] = {
    {"recvfrom", [](int fd) { return std::unique_ptr<Receiver>(new RecvfromReceiver(fd)); }},
    {"recvmmsg", [](int fd) { return std::unique_ptr<Receiver>(new RecvmmsgReceiver(fd, false)); }},
    {"recvmmsg+cmsg", [](int fd) { return std::unique_ptr<Receiver>(new RecvmmsgReceiver(fd, true)); }},
    {"DatagramReader", [](int fd) { return std::unique_ptr<Receiver>(new ReaderReceiver(fd)); }},
};

// Delivered datagrams a second over one second of a flood, after a warm-up.
double SaturatedRate(const Kind &kind, double *sentRate)
{
    const auto socket = OpenSocket();
    const auto receiver = kind.make(socket->Descriptor());
    Flood flood(socket->LocalPort(), FloodThreads());
    std::this_thread::sleep_for(200ms);
    const auto start = bench::Clock::now();
    const std::uint64_t deliveredBefore = receiver->Delivered();
    const std::uint64_t sentBefore = flood.Sent();
    std::this_thread::sleep_for(1s);
    const double elapsed = Seconds(bench::Clock::now() - start);
    *sentRate = double(flood.Sent() - sentBefore) / elapsed;
    return double(receiver->Delivered() - deliveredBefore) / elapsed;
}

// Percent of a steady stream not delivered.
double SteadyLoss(const Kind &kind)
{
    const auto socket = OpenSocket();
    const auto receiver = kind.make(socket->Descriptor());
    const std::uint64_t sent = bench::SendSteadily(socket->LocalPort(), SteadyRate, SteadyFor);
    // Whatever is still on its way is delivered within this.
    for (int i = 0; i < 100 && receiver->Delivered() < sent; ++i)
        std::this_thread::sleep_for(10ms);
    const std::uint64_t delivered = receiver->Delivered();
    return sent == 0 ? 100.0 : 100.0 * double(sent - std::min(sent, delivered)) / double(sent);
}

// Growth of resident memory, in MB, from before the reader starts to the most
// seen during two seconds of a flood, in a fresh process so that memory freed
// by earlier runs does not hide any.
double ReaderGrowthMb(std::size_t payloadBytes, bool consume)
{
    int results[2];
    if (pipe(results) != 0)
        return -1;
    std::fflush(stdout); // or the child prints what is buffered again
    const pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        const auto socket = OpenSocket();
        const long before = bench::ResidentKb();
        long most = before;
        {
            ReaderReceiver receiver(socket->Descriptor(), consume);
            Flood flood(socket->LocalPort(), FloodThreads(), payloadBytes);
            for (int i = 0; i < 40; ++i) {
                std::this_thread::sleep_for(50ms);
                most = std::max(most, bench::ResidentKb());
            }
            const DatagramReader::Counters totals = receiver.Totals();
            std::printf("  reader, %zu-byte flood%s: sent %llu, read %llu, dropped in the queue %llu, "
                        "by the kernel %llu\n",
                        payloadBytes, consume ? "" : ", consumer held back",
                        static_cast<unsigned long long>(flood.Sent()),
                        static_cast<unsigned long long>(totals.read),
                        static_cast<unsigned long long>(totals.queueDropped),
                        static_cast<unsigned long long>(totals.kernelDropped));
            std::fflush(stdout);
        }
        const double growth = double(most - before) / 1024;
        const ssize_t written = write(results[1], &growth, sizeof growth);
        _exit(written == sizeof growth ? 0 : 1);
    }
    close(results[1]);
    double growth = -1;
    if (read(results[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(results[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return growth;
}
} // namespace

int main()
{
    constexpr int rateRuns = 5;
    constexpr int lossRuns = 3;
    constexpr int memoryRuns = 3;
    bool measured = true;
    std::printf("  floods from %u sender threads on loopback\n", FloodThreads());

    // Memory first, before this process has threads of its own to fork with.
    struct MemoryCase {
        const char *label;
        std::size_t payload;
        bool consume;
    };
    const MemoryCase memoryCases[] = {
        {"reader RSS, 48 B flood, held back", SmallPayload, false},
        {"reader RSS, 60 KB flood, held back", LargePayload, false},
        {"reader RSS, 48 B flood, consuming", SmallPayload, true},
    };
    for (const MemoryCase &memory : memoryCases) {
        std::vector<double> growth;
        for (int run = 0; run < memoryRuns; ++run) {
            const double mb = ReaderGrowthMb(memory.payload, memory.consume);
            if (mb < 0)
                measured = false;
            else
                growth.push_back(mb);
        }
        bench::PrintFigure(memory.label, "MB", bench::Summarise(growth), "<=", 64);
    }

    // The kinds take turns within each run, so that their rates are of the same
    // minute. Shown, not weighed against each other: on loopback the senders'
    // pace depends on the receiver's.
    std::vector<std::vector<double>> rates(std::size(Kinds)), sentRates(std::size(Kinds));
    for (int run = 0; run < rateRuns; ++run) {
        for (std::size_t k = 0; k < std::size(Kinds); ++k) {
            double sentRate = 0;
            rates[k].push_back(SaturatedRate(Kinds[k], &sentRate));
            sentRates[k].push_back(sentRate);
        }
    }
    for (std::size_t k = 0; k < std::size(Kinds); ++k) {
        const Kind &kind = Kinds[k];
        std::printf("  %s: the flood sent %.0f datagrams/s (median), so %.0f/s were dropped by the kernel\n",
                    kind.name, bench::Summarise(sentRates[k]).median,
                    bench::Summarise(sentRates[k]).median - bench::Summarise(rates[k]).median);
        bench::PrintFigure(std::string("saturated read, ") + kind.name, "dgrams/s", bench::Summarise(rates[k]));
    }

    for (const Kind &kind : Kinds) {
        std::vector<double> losses;
        for (int run = 0; run < lossRuns; ++run)
            losses.push_back(SteadyLoss(kind));
        bench::PrintFigure(std::string("loss 100k/s 3 s, ") + kind.name, "%", bench::Summarise(losses),
                           "<=", 0);
    }
    return measured ? 0 : 1;
}
