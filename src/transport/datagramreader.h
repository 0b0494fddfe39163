#pragma once

#include "datagramqueue.h"

#include <platform/clock.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// A thread that drains a UDP socket at the machine's pace into a bounded
// queue, so that datagrams keep being read while the consumer is busy and the
// kernel's buffer does not overflow behind its back. Plain C++ and POSIX.
class DatagramReader {
public:
    using Limits = DatagramQueue::Limits; // the queue's cap

    // Throws std::system_error when its thread or eventfd cannot be had, std::bad_alloc
    // when its buffers cannot. Starts a thread that drains `descriptor` (poll + recvmmsg in batches, full-size buffers) into the
    // queue. The descriptor stays the caller's and must stay open until the reader is destroyed.
    // `wake` is called from the reader thread when the consumer should call Take: at most one outstanding
    // wake at a time, and never a lost one (after a wake, everything queued until the next Take that
    // empties the queue is covered; a Take that returns fewer than `most` has emptied it).
    // With `kernelTimestamps`, arrivals carry the kernel's receive time where the socket gives one.
    DatagramReader(int descriptor, ClockSource clock, bool kernelTimestamps, Limits limits,
                   std::function<void()> wake);
    DatagramReader(const DatagramReader &) = delete;
    DatagramReader &operator=(const DatagramReader &) = delete;
    ~DatagramReader(); // stops and joins the thread at once, even mid-flood

    // Consumer thread; arrival order.
    std::vector<ReceivedDatagram> Take(std::size_t most);
    // Lost since the last call: queue-full drops and the kernel's drops. Consumer thread.
    std::uint64_t TakeDropped();

    // For tests and benchmarks: totals since start. Once `read` shows a datagram, the drops and
    // the wake that came with its batch are in.
    struct Counters {
        std::uint64_t read = 0;          // taken from the kernel, queued or not
        std::uint64_t queueDropped = 0;  // read, but the queue was full
        std::uint64_t kernelDropped = 0; // dropped by the kernel, its buffer full
    };
    Counters Totals() const;

private:
    struct ReceiveBatch; // recvmmsg's buffers, owned by the thread

    void Run();
    // Reads until the socket has nothing more or the reader is stopping.
    void Drain(ReceiveBatch &receive);
    // Datagram `index` of the batch into `entry`.
    void Unpack(const ReceiveBatch &receive, std::size_t index, const ClockReading &batchClock,
                DatagramQueue::Entry &entry);

    const int descriptor;
    const ClockSource clock;
    const bool kernelTimestamps;
    const std::function<void()> wake;
    DatagramQueue queue;
    int stopEvent = -1; // an eventfd in the poll set, written to stop
    std::atomic<bool> stopping = false;
    std::atomic<std::uint64_t> read = 0;
    std::atomic<std::uint64_t> queueDropped = 0;
    std::atomic<std::uint64_t> kernelDropped = 0;
    std::uint32_t kernelDropCounter = 0; // the socket's last drop count seen; reader thread only
    std::uint64_t droppedReported = 0;   // consumer thread only
    std::unique_ptr<ReceiveBatch> receive; // the reader thread's; made before it starts
    std::thread thread;                  // last: starts once everything above is ready
};
