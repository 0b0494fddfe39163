#include <support/loopbackpeer.h>
#include <support/waits.h>
#include <transport/datagramreader.h>
#include <transport/kernelreports.h>
#include <transport/udpsocket.h>

#include <QTest>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// How long a test waits for what loopback delivers at once, even on a loaded machine.
constexpr int WaitMs = 20000;

// The socket under test and the address a sender on `host` reaches it at.
struct Receiver {
    std::unique_ptr<UdpSocket> socket;
    SocketAddress address;

    explicit Receiver(const char *host)
    {
        int error = 0;
        socket = UdpSocket::Open(0, error);
        if (!socket)
            qFatal("no UDP socket: %s", std::strerror(error));
        address = *SocketAddress::FromText(host, socket->LocalPort());
    }
};

// The consumer's side of the wake: counts wakes, and lets a thread wait for one.
class Wakes {
public:
    std::function<void()> Callback()
    {
        return [this] {
            const std::lock_guard lock(mutex);
            ++total;
            ++pending;
            woken.notify_all();
        };
    }

    // Waits for a wake not yet waited for; false when none came.
    bool Wait()
    {
        std::unique_lock lock(mutex);
        if (!woken.wait_for(lock, std::chrono::milliseconds(WaitMs), [this] { return pending > 0; }))
            return false;
        pending = 0;
        return true;
    }

    int Total()
    {
        const std::lock_guard lock(mutex);
        return total;
    }

private:
    std::mutex mutex;
    std::condition_variable woken;
    int total = 0;
    int pending = 0;
};

// The payload of datagram `index` of a series: its number first, then a length
// and content that vary, zero bytes included.
std::vector<std::uint8_t> SeriesPayload(std::uint32_t index)
{
    std::vector<std::uint8_t> payload(4 + index % 97, 0);
    std::memcpy(payload.data(), &index, sizeof index);
    for (std::size_t i = 4; i < payload.size(); i += 3)
        payload[i] = std::uint8_t(index + i);
    return payload;
}

// Up to `most` datagrams, as Take fills them.
std::vector<ReceivedDatagram> TakeUpTo(DatagramReader &reader, std::size_t most)
{
    std::vector<ReceivedDatagram> taken(most);
    taken.resize(reader.Take(taken));
    return taken;
}

// Everything queued now, taken in batches as a consumer would.
std::vector<ReceivedDatagram> TakeAll(DatagramReader &reader, std::size_t batch = 64)
{
    std::vector<ReceivedDatagram> all;
    for (;;) {
        std::vector<ReceivedDatagram> taken = TakeUpTo(reader, batch);
        const bool emptied = taken.size() < batch;
        std::move(taken.begin(), taken.end(), std::back_inserter(all));
        if (emptied)
            return all;
    }
}

// A clock that holds the reader on its next reading while closed, so that the
// kernel's buffer can be overflowed behind its back.
class GatedClock {
public:
    ClockSource Source()
    {
        return [this] {
            std::unique_lock lock(mutex);
            held = closed;
            changed.notify_all();
            changed.wait(lock, [this] { return !closed; });
            held = false;
            return ReadClocks();
        };
    }
    void Close()
    {
        const std::lock_guard lock(mutex);
        closed = true;
    }
    void Open()
    {
        const std::lock_guard lock(mutex);
        closed = false;
        changed.notify_all();
    }
    bool WaitUntilHeld()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(WaitMs), [this] { return held; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    bool held = false;
};

// Whether `done` came true within the wait; it is called until it does, and not again.
template <typename Condition>
bool WaitUntil(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Whether poll reports an error on the socket (its error queue holds something) within the wait.
bool ErrorPending(int descriptor)
{
    pollfd watched{descriptor, 0, 0};
    return poll(&watched, 1, WaitMs) == 1 && (watched.revents & POLLERR) != 0;
}

// Sends 48-byte datagrams from `sender` to `to` as fast as it can for as
// long as it lives; with no sender it sends nothing.
class Flood {
public:
    Flood(LoopbackPeer *sender, const SocketAddress &to)
    {
        if (!sender)
            return;
        thread = std::thread([this, sender, to] {
            const std::vector<std::uint8_t> payload(48, 0x42);
            while (!stop)
                sender->SendTo(to, payload);
        });
    }
    ~Flood()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    Flood(const Flood &) = delete;
    Flood &operator=(const Flood &) = delete;

private:
    std::atomic<bool> stop = false;
    std::thread thread;
};

bool WaitUntilRead(const DatagramReader &reader, std::uint64_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const DatagramReader::Counters totals = reader.Totals();
        if (totals.read + totals.kernelDropped >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
} // namespace

class TestDatagramReader : public QObject {
    Q_OBJECT

private slots:
    void take_deliversEverySentDatagramInOrder_data();
    void take_deliversEverySentDatagramInOrder();
    void queue_holdsItsCapAgainstAHeldBackConsumer_data();
    void queue_holdsItsCapAgainstAHeldBackConsumer();
    void wake_forOthersWaitsButNotForTheExpectedPeer();
    void arrival_isTheKernelsTimestamp();
    void arrival_comesFromTheInjectedClockWithoutKernelTimestamps();
    void destroy_returnsWhileIdleOrFlooded_data();
    void destroy_returnsWhileIdleOrFlooded();
    void runOnThread_sendsFromTheReaderWhileIdleOrFlooded_data();
    void runOnThread_sendsFromTheReaderWhileIdleOrFlooded();
    void drained_readerSleeps_data();
    void drained_readerSleeps();
    void kernelDrops_eachCountedOnce();
    void flood_thinnedByTheKernelWhileAReplyIsAwaited();
};

void TestDatagramReader::take_deliversEverySentDatagramInOrder_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4 sender") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6 sender") << QStringLiteral("::1");
}

void TestDatagramReader::take_deliversEverySentDatagramInOrder()
{
    QFETCH(QString, host);
    LoopbackPeer sender(qPrintable(host));
    if (!sender.Usable())
        QSKIP("no such loopback address here");
    Receiver receiver(qPrintable(host));
    if (!receiver.socket->DualStack() && !sender.address.IsIPv4())
        QSKIP("the socket is IPv4 only here");

    // A numbered series, then the edge sizes: empty, all zero bytes, the largest datagram.
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::uint32_t i = 0; i < 3000; ++i)
        sent.push_back(SeriesPayload(i));
    sent.emplace_back();
    sent.emplace_back(1000, 0);
    sent.emplace_back(65507, 0x5a); // the most an IPv4 datagram carries
    sent.back()[65506] = 0;

    Wakes wakes;
    DatagramReader reader(receiver.socket->Descriptor(), ReadClocks, true, {}, wakes.Callback());
    // Taken only when woken: a lost wake leaves datagrams behind and fails the test.
    std::vector<ReceivedDatagram> received;
    std::atomic<bool> consumerFailed = false;
    std::thread consumer([&] {
        while (received.size() < sent.size()) {
            if (!wakes.Wait()) {
                consumerFailed = true;
                return;
            }
            std::vector<ReceivedDatagram> taken = TakeAll(reader);
            std::move(taken.begin(), taken.end(), std::back_inserter(received));
        }
    });
    const auto joinConsumer = qScopeGuard([&consumer] {
        if (consumer.joinable())
            consumer.join();
    });
    // Paced by what was read, never by a clock: the kernel's buffer never fills.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QVERIFY(sender.SendTo(receiver.address, sent[i]));
        if (i % 50 == 49)
            QVERIFY(WaitUntilRead(reader, i + 1));
    }
    consumer.join();

    QVERIFY2(!consumerFailed, "no wake came for datagrams still queued");
    QCOMPARE(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QVERIFY2(received[i].payload == sent[i], qPrintable(QStringLiteral("datagram %1 differs").arg(i)));
        QCOMPARE(received[i].sender.Port(), sender.address.Port());
        QCOMPARE(received[i].sender.HostText(), sender.address.HostText());
    }
    // A batch is counted read just after the consumer could take it.
    QVERIFY(WaitUntilRead(reader, sent.size()));
    QCOMPARE(reader.TakeDropped(), std::uint64_t(0));
    const DatagramReader::Counters totals = reader.Totals();
    QCOMPARE(totals.read, std::uint64_t(sent.size()));
    QCOMPARE(totals.queueDropped + totals.kernelDropped, std::uint64_t(0));
}

void TestDatagramReader::queue_holdsItsCapAgainstAHeldBackConsumer_data()
{
    QTest::addColumn<int>("capDatagrams");
    QTest::addColumn<int>("capBytes");
    QTest::addColumn<int>("queued");
    constexpr int cost = 48; // the payload's bytes
    QTest::newRow("by count") << 100 << (16 << 20) << 100;
    QTest::newRow("by bytes") << 10000 << 37 * cost << 37;
    QTest::newRow("by bytes, a byte short of one more") << 10000 << 38 * cost - 1 << 37;
}

void TestDatagramReader::queue_holdsItsCapAgainstAHeldBackConsumer()
{
    QFETCH(int, capDatagrams);
    QFETCH(int, capBytes);
    QFETCH(int, queued);
    // Well inside the kernel's buffer, so that the kernel drops none.
    constexpr std::uint32_t sent = 300;

    LoopbackPeer sender("127.0.0.1");
    Receiver receiver("127.0.0.1");
    Wakes wakes;
    DatagramReader reader(receiver.socket->Descriptor(), ReadClocks, true,
                          {std::size_t(capDatagrams), std::size_t(capBytes)}, wakes.Callback());
    for (std::uint32_t i = 0; i < sent; ++i) {
        std::vector<std::uint8_t> payload(48, 0);
        std::memcpy(payload.data(), &i, sizeof i);
        QVERIFY(sender.SendTo(receiver.address, payload));
    }
    QVERIFY(WaitUntilRead(reader, sent));

    DatagramReader::Counters totals = reader.Totals();
    QCOMPARE(totals.read + totals.kernelDropped, std::uint64_t(sent));
    QCOMPARE(totals.kernelDropped, std::uint64_t(0));
    QCOMPARE(totals.queueDropped, std::uint64_t(sent - queued));
    QTRY_COMPARE_WITH_TIMEOUT(wakes.Total(), 1, GenerousWaitMs); // one wake while nothing was taken, however many arrived

    // The oldest are kept; the newest that did not fit were dropped and counted.
    const std::vector<ReceivedDatagram> taken = TakeAll(reader);
    QCOMPARE(int(taken.size()), queued);
    for (std::uint32_t i = 0; i < taken.size(); ++i) {
        std::uint32_t number = 0;
        std::memcpy(&number, taken[i].payload.data(), sizeof number);
        QCOMPARE(number, i);
    }
    QCOMPARE(reader.TakeDropped(), std::uint64_t(sent - queued));
    QCOMPARE(reader.TakeDropped(), std::uint64_t(0));

    // Emptied, the queue takes datagrams again, and the next one wakes again.
    QVERIFY(sender.SendTo(receiver.address, std::vector<std::uint8_t>(48, 0xee)));
    QVERIFY(WaitUntilRead(reader, sent + 1));
    QTRY_COMPARE_WITH_TIMEOUT(wakes.Total(), 2, GenerousWaitMs);
    const std::vector<ReceivedDatagram> after = TakeAll(reader);
    QCOMPARE(after.size(), std::size_t(1));
    QCOMPARE(after.front().payload, std::vector<std::uint8_t>(48, 0xee));
    totals = reader.Totals();
    QCOMPARE(totals.read, std::uint64_t(sent + 1));
    QCOMPARE(totals.queueDropped, std::uint64_t(sent - queued));
}

void TestDatagramReader::wake_forOthersWaitsButNotForTheExpectedPeer()
{
    LoopbackPeer stray("127.0.0.1");
    LoopbackPeer server("127.0.0.1");
    Receiver receiver("127.0.0.1");
    Wakes wakes;
    // Put off for longer than any test runs, so that only the expected peer can wake it.
    DatagramReader reader(receiver.socket->Descriptor(), ReadClocks, true, {}, wakes.Callback(),
                          std::chrono::hours(1));
    reader.Expect(server.address);
    QVERIFY(stray.SendTo(receiver.address, std::vector<std::uint8_t>{1}));
    QVERIFY(WaitUntilRead(reader, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QCOMPARE(wakes.Total(), 0);

    QVERIFY(server.SendTo(receiver.address, std::vector<std::uint8_t>{2}));
    QVERIFY(wakes.Wait());
    const std::vector<ReceivedDatagram> taken = TakeAll(reader);
    QCOMPARE(taken.size(), std::size_t(2));
    QCOMPARE(taken[0].payload, std::vector<std::uint8_t>{2}); // its lane first
    QCOMPARE(taken[1].payload, std::vector<std::uint8_t>{1});
    QCOMPARE(wakes.Total(), 1);
}

void TestDatagramReader::arrival_isTheKernelsTimestamp()
{
    LoopbackPeer sender("127.0.0.1");
    Receiver receiver("127.0.0.1");
    // The reader's own reading, taken a little after the datagram arrived, is kept to compare.
    std::mutex readingsMutex;
    std::vector<ClockReading> readings;
    const ClockSource lateClock = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const ClockReading now = ReadClocks();
        const std::lock_guard lock(readingsMutex);
        readings.push_back(now);
        return now;
    };
    Wakes wakes;
    DatagramReader reader(receiver.socket->Descriptor(), lateClock, true, {}, wakes.Callback());

    const ClockReading beforeSend = ReadClocks();
    QVERIFY(sender.SendTo(receiver.address, {0x23}));
    QVERIFY(wakes.Wait());
    const std::vector<ReceivedDatagram> taken = TakeUpTo(reader, 64);
    const ClockReading afterTake = ReadClocks();
    QCOMPARE(taken.size(), std::size_t(1));
    const ClockReading arrival = taken.front().arrival;

    QVERIFY(arrival.realtimeNs >= beforeSend.realtimeNs);
    QVERIFY(arrival.realtimeNs <= afterTake.realtimeNs);
    const std::lock_guard lock(readingsMutex);
    QCOMPARE(readings.size(), std::size_t(1));
    // Earlier than the reader's reading, so the kernel's; and both fields the same instant.
    QVERIFY(arrival.realtimeNs < readings.front().realtimeNs);
    QCOMPARE(arrival.realtimeNs - arrival.monotonicNs, readings.front().realtimeNs - readings.front().monotonicNs);
    QVERIFY(arrival.monotonicNs >= beforeSend.monotonicNs);
}

void TestDatagramReader::arrival_comesFromTheInjectedClockWithoutKernelTimestamps()
{
    LoopbackPeer sender("127.0.0.1");
    Receiver receiver("127.0.0.1");
    // Far from the real clocks, so that a kernel stamp could not pass for one of these.
    std::atomic<std::int64_t> calls = 0;
    const ClockSource fakeClock = [&calls] {
        const std::int64_t call = ++calls;
        return ClockReading{1'000'000 * call, 7'000'000'000 + 1'000'000 * call};
    };
    Wakes wakes;
    DatagramReader reader(receiver.socket->Descriptor(), fakeClock, false, {}, wakes.Callback());

    // One at a time, so that each is a batch of its own and gets a reading of its own.
    for (std::int64_t i = 1; i <= 3; ++i) {
        QVERIFY(sender.SendTo(receiver.address, {std::uint8_t(i)}));
        QVERIFY(wakes.Wait());
        const std::vector<ReceivedDatagram> taken = TakeUpTo(reader, 64);
        QCOMPARE(taken.size(), std::size_t(1));
        QCOMPARE(taken.front().arrival.monotonicNs, 1'000'000 * i);
        QCOMPARE(taken.front().arrival.realtimeNs, 7'000'000'000 + 1'000'000 * i);
    }
    QCOMPARE(calls.load(), std::int64_t(3)); // once a batch, not once a poll or a datagram
}

void TestDatagramReader::destroy_returnsWhileIdleOrFlooded_data()
{
    QTest::addColumn<bool>("flooded");
    QTest::newRow("idle, waiting in poll") << false;
    QTest::newRow("flooded, consumer held back") << true;
}

void TestDatagramReader::destroy_returnsWhileIdleOrFlooded()
{
    QFETCH(bool, flooded);
    LoopbackPeer sender("127.0.0.1");
    Receiver receiver("127.0.0.1");
    const Flood flood(flooded ? &sender : nullptr, receiver.address);

    Wakes wakes;
    auto reader = std::make_unique<DatagramReader>(receiver.socket->Descriptor(), ReadClocks, true,
                                                   DatagramReader::Limits{}, wakes.Callback());
    if (flooded)
        QVERIFY(WaitUntilRead(*reader, 1000)); // well into draining
    else
        QVERIFY(TakeUpTo(*reader, 64).empty());
    reader.reset(); // a hang here is caught by the test's timeout
    QVERIFY(!reader);
}

void TestDatagramReader::runOnThread_sendsFromTheReaderWhileIdleOrFlooded_data()
{
    QTest::addColumn<bool>("flooded");
    QTest::newRow("idle, waiting in poll") << false;
    QTest::newRow("flooded, draining batch after batch") << true;
}

void TestDatagramReader::runOnThread_sendsFromTheReaderWhileIdleOrFlooded()
{
    QFETCH(bool, flooded);
    LoopbackPeer sender("127.0.0.1");
    Receiver receiver("127.0.0.1");
    const Flood flood(flooded ? &sender : nullptr, receiver.address);

    Wakes wakes;
    DatagramReader reader(receiver.socket->Descriptor(), ReadClocks, true, {}, wakes.Callback());
    if (flooded)
        QVERIFY(WaitUntilRead(reader, 1000));
    reader.AwaitStamp();
    char threadName[16] = {};
    std::optional<SendFailure> failure = SendFailure{SendError::Other, 0};
    // A hang here is caught by the test's timeout.
    reader.RunOnThread([&] {
        pthread_getname_np(pthread_self(), threadName, sizeof threadName);
        failure = receiver.socket->SendTo(sender.address, std::vector<std::uint8_t>{1});
    });
    QCOMPARE(QByteArray(threadName), QByteArray("udp-reader"));
    QVERIFY(!failure);
    // The send's stamp is read by the reader as any other.
    std::optional<TransmitStamp> stamp;
    QVERIFY(WaitUntil([&] { return (stamp = reader.TakeStamp()).has_value(); }));
    QCOMPARE(stamp->key, 0u);
}

void TestDatagramReader::drained_readerSleeps_data()
{
    QTest::addColumn<int>("datagrams"); // waiting before the reader starts, so read in full batches
    QTest::addColumn<QString>("errorQueue");
    QTest::newRow("a short batch, 63") << 63 << QString();
    QTest::newRow("exactly one full batch, 64") << 64 << QString();
    QTest::newRow("exactly two full batches, 128") << 128 << QString();
    QTest::newRow("a send's stamp on the error queue") << 0 << QStringLiteral("stamp");
    QTest::newRow("an ICMP error on the error queue") << 0 << QStringLiteral("icmp");
}

void TestDatagramReader::drained_readerSleeps()
{
    QFETCH(int, datagrams);
    QFETCH(QString, errorQueue);
    LoopbackPeer sender("127.0.0.1");
    Receiver receiver("127.0.0.1");
    const int descriptor = receiver.socket->Descriptor();
    for (int i = 0; i < datagrams; ++i)
        QVERIFY(sender.SendTo(receiver.address, SeriesPayload(std::uint32_t(i))));
    if (errorQueue == u"stamp") {
        QVERIFY(!receiver.socket->SendTo(sender.address, std::vector<std::uint8_t>{1}));
        QVERIFY(ErrorPending(descriptor));
    } else if (errorQueue == u"icmp") {
        // Port unreachable, queued where IP_RECVERR asks for it; the dual-stack socket takes either option.
        const int on = 1;
        setsockopt(descriptor, SOL_IP, IP_RECVERR, &on, sizeof on);
        setsockopt(descriptor, SOL_IPV6, IPV6_RECVERR, &on, sizeof on);
        std::uint16_t closedPort = 0;
        {
            const LoopbackPeer gone("127.0.0.1");
            closedPort = gone.address.Port();
        }
        QVERIFY(!receiver.socket->SendTo(*SocketAddress::FromText("127.0.0.1", closedPort), std::vector<std::uint8_t>{1}));
        QVERIFY(ErrorPending(descriptor));
    }

    Wakes wakes;
    DatagramReader reader(descriptor, ReadClocks, true, {}, wakes.Callback());
    QVERIFY(WaitUntilRead(reader, std::uint64_t(datagrams)));
    if (errorQueue == u"stamp") {
        std::optional<TransmitStamp> stamp;
        QVERIFY(WaitUntil([&] { return (stamp = reader.TakeStamp()).has_value(); }));
        QCOMPARE(stamp->key, 0u);
    }
    // Settled, with nothing more to read, the thread sleeps in poll: at most
    // its one timed read of the drop count wakes it, where a spinning thread
    // would make thousands of calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::uint64_t before = reader.Totals().calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t made = reader.Totals().calls - before;
    QVERIFY2(made <= 2, qPrintable(QStringLiteral("%1 calls while idle").arg(made)));
    QCOMPARE(TakeAll(reader).size(), std::size_t(datagrams));
}

void TestDatagramReader::kernelDrops_eachCountedOnce()
{
    LoopbackPeer sender("127.0.0.1");
    Receiver receiver("127.0.0.1");
    const int descriptor = receiver.socket->Descriptor();
    // A buffer of a few datagrams, which a held-back reader lets overflow.
    const int smallBuffer = 4096;
    QCOMPARE(setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer), 0);
    GatedClock clock;
    Wakes wakes;
    DatagramReader reader(descriptor, clock.Source(), false, {}, wakes.Callback());
    const auto open = qScopeGuard([&clock] { clock.Open(); });

    std::uint32_t kernelCount = 0;
    for (int round = 1; round <= 2; ++round) {
        clock.Close();
        QVERIFY(sender.SendTo(receiver.address, {0x01}));
        QVERIFY(clock.WaitUntilHeld());
        for (int i = 0; i < 2000; ++i)
            sender.SendTo(receiver.address, std::vector<std::uint8_t>(48, 0x02));
        const std::uint32_t before = kernelCount;
        kernelCount = ReadDropCount(descriptor).value_or(0);
        QVERIFY2(kernelCount > before, "the kernel dropped nothing");
        clock.Open();
        // Read within a second of the last arrival; a second read, had it
        // added the running count again, would come within the next second.
        QVERIFY(WaitUntil([&] { return reader.Totals().kernelDropped >= kernelCount; }));
        std::this_thread::sleep_for(DatagramReader::DropReadInterval + std::chrono::milliseconds(500));
        QCOMPARE(reader.Totals().kernelDropped, std::uint64_t(kernelCount));
    }
    // Handed over whole once what came before the losses is taken.
    const std::uint64_t queued = reader.Totals().read;
    QCOMPARE(TakeAll(reader).size(), std::size_t(queued));
    QCOMPARE(reader.TakeDropped(), std::uint64_t(kernelCount));
    QCOMPARE(reader.TakeDropped(), std::uint64_t(0));
}

void TestDatagramReader::flood_thinnedByTheKernelWhileAReplyIsAwaited()
{
    LoopbackPeer flooder("127.0.0.1");
    LoopbackPeer server("127.0.0.1");
    Receiver receiver("127.0.0.1");
    const int descriptor = receiver.socket->Descriptor();
    // A reader slowed to a batch every 5 ms, so that any sender floods it.
    const ClockSource slowClock = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ReadClocks();
    };
    // A buffer of a few hundred datagrams, so that the backlog the flood leaves drains in well under a second.
    const int bufferBytes = 128 << 10;
    QCOMPARE(setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes), 0);
    Wakes wakes;
    DatagramReader reader(descriptor, slowClock, false, {}, wakes.Callback());
    reader.Expect(server.address);
    const std::vector<std::uint8_t> stray(48, 0x66);
    std::atomic<bool> flooding = true;
    std::thread flood([&] {
        while (flooding)
            flooder.SendTo(receiver.address, stray);
    });
    const auto stop = qScopeGuard([&] {
        flooding = false;
        if (flood.joinable())
            flood.join();
    });
    std::atomic<bool> consuming = true;
    std::atomic<int> fromServer = 0;
    std::thread consumer([&] {
        while (consuming) {
            wakes.Wait();
            for (const ReceivedDatagram &datagram : TakeAll(reader))
                fromServer += datagram.sender.Port() == server.address.Port() ? 1 : 0;
        }
    });
    const auto stopConsumer = qScopeGuard([&] {
        consuming = false;
        flooder.SendTo(receiver.address, stray); // a last wake
        consumer.join();
    });

    // Thinned to a little less than the reader takes of it, as the kernel drops what the filter does not keep.
    QVERIFY(WaitUntil([&] { return reader.Totals().thinning; }));
    QCOMPARE(reader.Totals().floods, std::uint64_t(1));
    const double keeping = reader.Totals().keeping;
    QVERIFY2(keeping > 0 && keeping < DatagramReader::FloodShare, qPrintable(QString::number(keeping)));
    // Thinning goes on while the reply is awaited, past the second's look at the flood, and after it:
    // once the flood's backlog has drained, of a burst the awaited peer's datagrams all get through,
    // of the others about the share kept.
    flooding = false;
    flood.join();
    std::this_thread::sleep_for(DatagramReader::DropReadInterval + std::chrono::milliseconds(200));
    QVERIFY(reader.Totals().thinning);
    const std::uint32_t dropsBefore = ReadDropCount(descriptor).value_or(0);
    constexpr int strays = 200;
    for (int i = 0; i < strays; ++i) {
        QVERIFY(flooder.SendTo(receiver.address, stray));
        if (i % 10 == 0)
            QVERIFY(server.SendTo(receiver.address, std::vector<std::uint8_t>(48, 0x24)));
    }
    QVERIFY(WaitUntil([&] { return fromServer == strays / 10; }));
    const std::uint32_t thinned = ReadDropCount(descriptor).value_or(0) - dropsBefore;
    QVERIFY2(thinned >= strays * (1 - keeping) / 2, qPrintable(QStringLiteral("%1 of %2 dropped").arg(thinned).arg(strays)));

    // Reply no longer awaited: within a second nothing is thinned.
    reader.Expect(std::nullopt);
    QVERIFY(WaitUntil([&] { return !reader.Totals().thinning; }));
    const std::uint32_t dropsAfter = ReadDropCount(descriptor).value_or(0);
    const std::uint64_t readBefore = reader.Totals().read;
    for (int i = 0; i < 100; ++i) { // paced well below the slowed reader
        QVERIFY(flooder.SendTo(receiver.address, stray));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QVERIFY(WaitUntilRead(reader, readBefore + 100));
    QCOMPARE(ReadDropCount(descriptor).value_or(0), dropsAfter);
}

QTEST_GUILESS_MAIN(TestDatagramReader)
#include "tst_datagramreader.moc"
