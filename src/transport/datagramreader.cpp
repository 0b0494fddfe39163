#include "datagramreader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Datagrams per recvmmsg call: enough to amortise the call, few enough that
// their buffers (4 MB) stay small.
constexpr std::size_t BatchSize = 64;
// The largest UDP payload, so that nothing is ever cut.
constexpr std::size_t BufferBytes = 65536;
// Room for SCM_TIMESTAMPNS and SO_RXQ_OVFL with margin.
constexpr std::size_t ControlBytes = 128;

std::int64_t Nanoseconds(const timespec &time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}
} // namespace

struct DatagramReader::ReceiveBatch {
    std::vector<std::uint8_t> buffers = std::vector<std::uint8_t>(BatchSize * BufferBytes);
    std::vector<std::uint8_t> control = std::vector<std::uint8_t>(BatchSize * ControlBytes);
    std::vector<sockaddr_storage> senders = std::vector<sockaddr_storage>(BatchSize);
    std::vector<iovec> pieces = std::vector<iovec>(BatchSize);
    std::vector<mmsghdr> messages = std::vector<mmsghdr>(BatchSize);
    std::vector<DatagramQueue::Entry> unpacked;

    // recvmmsg overwrites the lengths; they are set again before every call.
    void Prepare()
    {
        for (std::size_t i = 0; i < BatchSize; ++i) {
            pieces[i] = {buffers.data() + i * BufferBytes, BufferBytes};
            msghdr &header = messages[i].msg_hdr;
            header = {};
            header.msg_name = &senders[i];
            header.msg_namelen = sizeof senders[i];
            header.msg_iov = &pieces[i];
            header.msg_iovlen = 1;
            header.msg_control = control.data() + i * ControlBytes;
            header.msg_controllen = ControlBytes;
            messages[i].msg_len = 0;
        }
    }
};

DatagramReader::DatagramReader(int descriptor, ClockSource clock, bool kernelTimestamps, Limits limits,
                               std::function<void()> wake)
    : descriptor(descriptor), clock(std::move(clock)), kernelTimestamps(kernelTimestamps),
      wake(std::move(wake)), queue(limits), receive(std::make_unique<ReceiveBatch>())
{
    stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        thread = std::thread([this] { Run(); });
    } catch (...) {
        close(stopEvent);
        throw;
    }
}

DatagramReader::~DatagramReader()
{
    stopping.store(true);
    const std::uint64_t one = 1;
    // Cannot fail short of a full counter; the flag alone stops a thread that is draining.
    [[maybe_unused]] const ssize_t written = write(stopEvent, &one, sizeof one);
    thread.join();
    close(stopEvent);
}

std::vector<ReceivedDatagram> DatagramReader::Take(std::size_t most)
{
    return queue.Take(most);
}

std::uint64_t DatagramReader::TakeDropped()
{
    const std::uint64_t dropped = queueDropped.load() + kernelDropped.load();
    const std::uint64_t fresh = dropped - droppedReported;
    droppedReported = dropped;
    return fresh;
}

DatagramReader::Counters DatagramReader::Totals() const
{
    // Read first: it is counted last, so the drops of every batch it includes are in.
    Counters counters;
    counters.read = read.load();
    counters.queueDropped = queueDropped.load();
    counters.kernelDropped = kernelDropped.load();
    return counters;
}

void DatagramReader::Run()
{
    pthread_setname_np(pthread_self(), "udp-reader"); // for top, gdb and perf
    pollfd watched[2] = {{descriptor, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    while (!stopping.load()) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A closed descriptor would wake poll forever.
        if (watched[1].revents != 0 || (watched[0].revents & POLLNVAL) != 0)
            return;
        if (watched[0].revents != 0)
            Drain(*receive);
    }
}

void DatagramReader::Drain(ReceiveBatch &receive)
{
    while (!stopping.load()) {
        receive.Prepare();
        const int count = recvmmsg(descriptor, receive.messages.data(), BatchSize, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            // EAGAIN: drained. Any other error (one pending on the socket) is consumed by the call.
            if (errno == EINTR)
                continue;
            return;
        }
        const ClockReading batchClock = clock();
        receive.unpacked.resize(std::size_t(count));
        for (std::size_t i = 0; i < std::size_t(count); ++i)
            Unpack(receive, i, batchClock, receive.unpacked[i]);
        // Drops are counted before the wake, so that a woken consumer sees them; the batch is
        // counted read last, so that totals showing it read show all that became of it.
        const DatagramQueue::Pushed pushed = queue.Push(receive.unpacked);
        queueDropped.fetch_add(pushed.dropped);
        if (pushed.wake && wake)
            wake();
        read.fetch_add(std::uint64_t(count));
        if (std::size_t(count) < BatchSize)
            return; // a short batch: the socket had no more
    }
}

void DatagramReader::Unpack(const ReceiveBatch &receive, std::size_t index, const ClockReading &batchClock,
                            DatagramQueue::Entry &datagram)
{
    const msghdr &header = receive.messages[index].msg_hdr;
    const std::uint8_t *bytes = receive.buffers.data() + index * BufferBytes;
    datagram.senderLength = std::min<socklen_t>(header.msg_namelen, sizeof datagram.sender);
    std::memcpy(&datagram.sender, header.msg_name, datagram.senderLength);
    datagram.payload.assign(bytes, bytes + receive.messages[index].msg_len);
    datagram.arrival = batchClock;
    for (const cmsghdr *item = CMSG_FIRSTHDR(&header); item != nullptr;
         item = CMSG_NXTHDR(const_cast<msghdr *>(&header), const_cast<cmsghdr *>(item))) {
        if (item->cmsg_level != SOL_SOCKET)
            continue;
        if (item->cmsg_type == SO_RXQ_OVFL) {
            // The socket's running count of drops, carried only once it is not zero.
            std::uint32_t counter = 0;
            std::memcpy(&counter, CMSG_DATA(item), sizeof counter);
            kernelDropped.fetch_add(std::uint32_t(counter - kernelDropCounter));
            kernelDropCounter = counter;
        } else if (item->cmsg_type == SCM_TIMESTAMPNS && kernelTimestamps) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(item), sizeof stamp);
            // The same instant on the monotonic clock: the batch reading less the time since the stamp.
            const std::int64_t kernelNs = Nanoseconds(stamp);
            datagram.arrival.realtimeNs = kernelNs;
            datagram.arrival.monotonicNs = batchClock.monotonicNs - (batchClock.realtimeNs - kernelNs);
        }
    }
}
