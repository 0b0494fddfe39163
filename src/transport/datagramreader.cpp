#include "datagramreader.h"

#include "kernelreports.h"
#include "peerfilter.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Datagrams per recvmmsg call: enough to amortise the call.
constexpr std::size_t BatchSize = 64;
// The largest UDP payload, so that nothing is ever cut.
constexpr std::size_t BufferBytes = 65536;
// Room for SCM_TIMESTAMPING with margin.
constexpr std::size_t ControlBytes = 128;
} // namespace

// Allocated once and never zero-filled: the kernel writes only what arrives,
// so a buffer becomes resident only as far as datagrams have filled it.
struct DatagramReader::ReceiveBatch {
    std::unique_ptr<std::uint8_t[]> buffers = std::make_unique_for_overwrite<std::uint8_t[]>(BatchSize * BufferBytes);
    std::unique_ptr<std::uint8_t[]> control = std::make_unique_for_overwrite<std::uint8_t[]>(BatchSize * ControlBytes);
    sockaddr_storage senders[BatchSize];
    iovec pieces[BatchSize];
    mmsghdr messages[BatchSize];
    ArrivedDatagram arrived[BatchSize];

    // recvmmsg overwrites the lengths; they are set again before every call.
    void Prepare()
    {
        for (std::size_t i = 0; i < BatchSize; ++i) {
            pieces[i] = {&buffers[i * BufferBytes], BufferBytes};
            msghdr &header = messages[i].msg_hdr;
            header = {};
            header.msg_name = &senders[i];
            header.msg_namelen = sizeof senders[i];
            header.msg_iov = &pieces[i];
            header.msg_iovlen = 1;
            header.msg_control = &control[i * ControlBytes];
            header.msg_controllen = ControlBytes;
            messages[i].msg_len = 0;
        }
    }

    // Datagram `index` as read, stamped with the kernel's receive time where
    // `kernelTimestamps` and the kernel gave one, with `batchClock` otherwise.
    ArrivedDatagram Unpack(std::size_t index, const ClockReading &batchClock, bool kernelTimestamps)
    {
        msghdr &header = messages[index].msg_hdr;
        ArrivedDatagram datagram;
        datagram.sender = reinterpret_cast<const sockaddr *>(&senders[index]);
        datagram.senderLength = header.msg_namelen;
        datagram.payload = {&buffers[index * BufferBytes], messages[index].msg_len};
        datagram.arrival = batchClock;
        if (!kernelTimestamps)
            return datagram;
        for (cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
            const std::optional<std::int64_t> stamp = SoftwareStampNs(*item);
            if (!stamp || *stamp == 0)
                continue;
            const std::int64_t kernelNs = *stamp;
            // The same instant on the monotonic clock: the batch reading less the time since the stamp.
            datagram.arrival.realtimeNs = kernelNs;
            datagram.arrival.monotonicNs = batchClock.monotonicNs - (batchClock.realtimeNs - kernelNs);
        }
        return datagram;
    }
};

DatagramReader::DatagramReader(int descriptor, ClockSource clock, bool kernelTimestamps, Limits limits,
                               std::function<void()> wake, std::chrono::microseconds strayWakeDelay)
    : descriptor(descriptor), clock(std::move(clock)), kernelTimestamps(kernelTimestamps),
      wake(std::move(wake)), strayWakeDelay(strayWakeDelay), queue(limits),
      dropCount(ReadDropCount(descriptor).value_or(0)),
      receive(std::make_unique<ReceiveBatch>())
{
    PeerFilter::Detach(descriptor); // one an earlier reader left on is not this one's
    controlEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (controlEvent < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        thread = std::thread([this] {
            Run();
            Ended();
        });
    } catch (...) {
        close(controlEvent);
        throw;
    }
}

DatagramReader::~DatagramReader()
{
    Stop();
    close(controlEvent);
}

void DatagramReader::Stop()
{
    if (!thread.joinable())
        return;
    stopping.store(true);
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter; the flag alone stops a thread that is draining.
    [[maybe_unused]] const ssize_t written = write(controlEvent, &one, sizeof one);
    thread.join();
}

std::uint64_t DatagramReader::TakeKernelDropsSinceRead()
{
    const std::optional<std::uint32_t> count = ReadDropCount(descriptor);
    if (!count)
        return 0;
    const std::uint32_t fresh = *count - dropCount; // wraps as the kernel's count does
    dropCount = *count;
    kernelDropped.fetch_add(fresh);
    return fresh;
}

DatagramReader::Counters DatagramReader::Totals() const
{
    // Read first: it is counted last, so the queue drops of every batch it includes are in.
    Counters counters;
    counters.read = read.load();
    counters.queueDropped = queueDropped.load();
    counters.kernelDropped = kernelDropped.load();
    counters.calls = calls.load();
    counters.floods = floods.load();
    counters.thinning = thinning.load();
    counters.keeping = keeping.load();
    return counters;
}

void DatagramReader::AwaitStamp()
{
    stampDue = true;
}

void DatagramReader::RunOnThread(const std::function<void()> &call)
{
    std::unique_lock lock(callMutex);
    if (!running) {
        lock.unlock();
        call();
        return;
    }
    handedCall = &call;
    callHanded = true;
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter, which wakes poll all the same.
    [[maybe_unused]] const ssize_t written = write(controlEvent, &one, sizeof one);
    callDone.wait(lock, [this] { return handedCall == nullptr; });
}

void DatagramReader::RunHandedCall()
{
    if (!callHanded.load())
        return;
    const std::lock_guard lock(callMutex);
    if (handedCall)
        (*handedCall)();
    handedCall = nullptr;
    callHanded = false;
    callDone.notify_one();
}

void DatagramReader::Ended()
{
    {
        const std::lock_guard lock(callMutex);
        running = false;
    }
    RunHandedCall();
}

void DatagramReader::Expect(std::optional<SocketAddress> peer)
{
    {
        const std::lock_guard lock(filterMutex);
        awaited = peer;
        if (thinning)
            PeerFilter::Attach(descriptor, awaited, keeping); // a refusal leaves the one before, as thin
    }
    queue.Expect(std::move(peer));
}

void DatagramReader::WatchForFlood(Steady::time_point now, bool fullBatch)
{
    fullBatches = fullBatch ? fullBatches + 1 : 0;
    if (thinning || fullBatches == 0) {
        sample.reset(); // caught up: a backlog, not a flood
        return;
    }
    if (!sample) {
        if (fullBatches >= FloodBatches)
            sample = FloodSampleStart{now, read.load(), ReadDropCount(descriptor).value_or(0)};
        return;
    }
    if (now - sample->at < FloodSample)
        return;
    const double taken = double(read.load() - sample->read);
    const double dropped = double(std::uint32_t(ReadDropCount(descriptor).value_or(sample->dropped) - sample->dropped));
    sample.reset();
    if (dropped == 0)
        return; // this thread kept up
    const double keep = FloodShare * taken / (taken + dropped);
    const std::lock_guard lock(filterMutex);
    if (PeerFilter::Attach(descriptor, awaited, keep)) {
        keeping = keep;
        thinning = true;
        floods.fetch_add(1);
    }
}

void DatagramReader::WakeNow(bool asked)
{
    if (!asked && !wakeDue)
        return;
    wakeDue.reset();
    if (wake)
        wake();
}

void DatagramReader::WakeSoon(bool asked, Steady::time_point now)
{
    if (asked)
        wakeDue = now + strayWakeDelay;
    if (wakeDue && *wakeDue <= now)
        WakeNow(true);
}

void DatagramReader::Run()
{
    pthread_setname_np(pthread_self(), "udp-reader"); // for top, gdb and perf
    pollfd watched[2] = {{descriptor, POLLIN, 0}, {controlEvent, POLLIN, 0}};
    while (!stopping.load()) {
        const std::optional<Steady::duration> timeout = PollTimeout(Steady::now());
        timespec sleep{};
        if (timeout) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
            sleep = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        }
        const int ready = ppoll(watched, 2, timeout ? &sleep : nullptr, nullptr);
        calls.fetch_add(1, std::memory_order_relaxed);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(controlEvent, &count, sizeof count);
            if (stopping.load())
                return;
            RunHandedCall();
        }
        // A closed descriptor would wake poll forever.
        if ((watched[0].revents & POLLNVAL) != 0)
            return;
        // POLLERR: the error queue holds something, or an error is pending; Drain takes both.
        if (watched[0].revents != 0)
            Drain((watched[0].revents & POLLERR) != 0);
        const Steady::time_point now = Steady::now();
        WakeSoon(false, now);
        ReadDropsIfDue(now, false);
    }
}

void DatagramReader::Drain(bool errorPending)
{
    for (bool first = true; !stopping.load(); first = false) {
        RunHandedCall(); // a send waits for no flood
        // A send's stamp is queued as the request leaves, so while one is due it is read
        // before any reply to it that the recvmmsg below returns.
        if ((first && errorPending) || stampDue.load(std::memory_order_relaxed))
            ReadErrorQueue();
        receive->Prepare();
        const int count = recvmmsg(descriptor, receive->messages, BatchSize, MSG_DONTWAIT, nullptr);
        calls.fetch_add(1, std::memory_order_relaxed);
        if (count < 0) {
            // EAGAIN: drained. Any other error (one pending on the socket) is consumed by the call.
            if (errno == EINTR)
                continue;
            return;
        }
        const ClockReading batchClock = clock();
        for (std::size_t i = 0; i < std::size_t(count); ++i)
            receive->arrived[i] = receive->Unpack(i, batchClock, kernelTimestamps);
        // Queue drops are counted before the wake, so that a woken consumer sees them; the batch is
        // counted read last, so that totals showing it read show all that became of it.
        const DatagramQueue::Pushed pushed = queue.Push({receive->arrived, std::size_t(count)});
        queueDropped.fetch_add(pushed.dropped);
        const Steady::time_point now = Steady::now();
        if (pushed.expected)
            WakeNow(pushed.wake);
        else
            WakeSoon(pushed.wake, now);
        read.fetch_add(std::uint64_t(count));
        ReadDropsIfDue(now, count > 0);
        WatchForFlood(now, std::size_t(count) == BatchSize);
        if (std::size_t(count) < BatchSize)
            return; // a short batch: the socket had no more
    }
}

void DatagramReader::ReadErrorQueue()
{
    const std::optional<TransmitStamp> stamp = DrainErrorQueue(descriptor);
    calls.fetch_add(1, std::memory_order_relaxed);
    if (!stamp)
        return;
    stampDue = false;
    if (kernelTimestamps)
        WakeNow(queue.AddStamp(*stamp));
}

void DatagramReader::ReadDropsIfDue(Steady::time_point now, bool arrivals)
{
    arrivalsSinceRead = arrivalsSinceRead || arrivals;
    if ((!arrivalsSinceRead && !thinning) || now - dropCountRead < DropReadInterval)
        return;
    arrivalsSinceRead = false;
    dropCountRead = now;
    // Once a second a flood is looked at afresh, but never while a reply is awaited.
    if (thinning) {
        const std::lock_guard lock(filterMutex);
        if (!awaited) {
            PeerFilter::Detach(descriptor);
            thinning = false;
        }
    }
    const std::optional<std::uint32_t> count = ReadDropCount(descriptor);
    if (!count)
        return;
    // The count wraps at 2^32; what is new is the difference from the last reading.
    const std::uint32_t fresh = *count - dropCount;
    dropCount = *count;
    if (fresh == 0)
        return;
    kernelDropped.fetch_add(fresh);
    WakeNow(queue.AddDropped(fresh));
}

std::optional<DatagramReader::Steady::duration> DatagramReader::PollTimeout(Steady::time_point now) const
{
    std::optional<Steady::time_point> due = wakeDue;
    if (arrivalsSinceRead || thinning)
        due = std::min(due.value_or(Steady::time_point::max()), dropCountRead + DropReadInterval);
    if (!due)
        return std::nullopt;
    return std::max(Steady::duration::zero(), *due - now);
}
