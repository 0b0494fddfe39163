#pragma once

#include "datagramqueue.h"

#include <platform/clock.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

// A thread that drains a UDP socket at the machine's pace into a bounded
// queue, so that datagrams keep being read while the consumer is busy and the
// kernel's buffer does not overflow behind its back. It also reads the
// socket's error queue (transmit timestamps) and, at most once a second while
// datagrams arrive and once more a second after the last, the kernel's count
// of the datagrams it dropped. When the kernel drops datagrams for want of
// room while this thread reads full batch after full batch, the socket is
// flooded past what it can read: the kernel is then asked to thin the flood
// out (PeerFilter) to a little less than this thread took of it over a short
// sample, keeping the awaited reply, for a second at a time, and for as long
// as a reply is awaited. Plain C++ and POSIX.
class DatagramReader {
public:
    using Limits = DatagramQueue::Limits; // the queue's cap
    // How often the kernel's drop count is read, at most.
    static constexpr std::chrono::milliseconds DropReadInterval{1000};
    // How long the wake for datagrams of others than the expected peer waits
    // for more to come with it: under a flood the consumer is then woken once
    // for many rather than for each few. The expected peer's datagrams, a
    // loss and a transmit stamp wake at once, with whatever waits.
    static constexpr std::chrono::microseconds StrayWakeDelay{1000};

    // Throws std::system_error when its thread or eventfd cannot be had, std::bad_alloc
    // when its buffers cannot (they are allocated, never written, so they cost
    // address space rather than memory). Starts a thread that drains `descriptor` (poll + recvmmsg in
    // batches) into the queue. The descriptor stays the caller's and must stay open until the reader is
    // destroyed. `clock` and `wake` are called from the reader thread and must not throw: nothing else
    // there allocates, so nothing else there can. `wake` is called when the consumer should
    // call Take: at most one outstanding wake at a time, and never a lost one (after a wake, everything
    // queued until the next Take that empties the queue is covered; a Take that returns fewer than asked
    // for has emptied it); for others' datagrams it comes `strayWakeDelay` after the first of them.
    // With `kernelTimestamps`, arrivals carry the kernel's receive time where the socket gives one.
    DatagramReader(int descriptor, ClockSource clock, bool kernelTimestamps, Limits limits,
                   std::function<void()> wake, std::chrono::microseconds strayWakeDelay = StrayWakeDelay);
    DatagramReader(const DatagramReader &) = delete;
    DatagramReader &operator=(const DatagramReader &) = delete;
    ~DatagramReader(); // stops and joins the thread at once, even mid-flood
    // Stops and joins the thread now; what it queued can still be taken.
    void Stop();
    // After Stop: the kernel's drops since this thread last read its count.
    std::uint64_t TakeKernelDropsSinceRead();

    // Consumer thread. Fills `into` as DatagramQueue::Take does.
    std::size_t Take(std::span<ReceivedDatagram> into) { return queue.Take(into); }
    // Lost since the last call, once the datagrams that arrived before the loss have been taken:
    // queue-full drops and the kernel's drops. Consumer thread.
    std::uint64_t TakeDropped() { return queue.TakeDropped(); }
    // The newest transmit timestamp the socket reported since the last call.
    std::optional<TransmitStamp> TakeStamp() { return queue.TakeStamp(); }
    // A send is about to go: until its stamp is read, the error queue is read before every batch.
    void AwaitStamp();
    // Runs `call` on the reader's thread between its reads and returns once it has run; where the
    // thread has ended, runs it here. A send made so wakes no thread of ours: had this thread slept in
    // poll meanwhile, the kernel's notice of the transmit stamp would wake it between the stamp and the
    // datagram's departure, and the wake's cost would land in the measured leg. Consumer thread.
    void RunOnThread(const std::function<void()> &call);
    // Datagrams from `peer` are the awaited reply: taken first, never dropped for a flood's sake, in
    // the queue nor by the thinning filter. Consumer thread.
    void Expect(std::optional<SocketAddress> peer);

    // For tests and benchmarks: totals since start. Once `read` shows a datagram, the queue drops
    // that came with its batch are in, and its wake is given or due.
    struct Counters {
        std::uint64_t read = 0;          // taken from the kernel, queued or not
        std::uint64_t queueDropped = 0;  // read, but the queue was full
        std::uint64_t kernelDropped = 0; // dropped by the kernel, its buffer full, as last read
        std::uint64_t calls = 0;         // polls and reads made: a thread with nothing to do makes none
        std::uint64_t floods = 0;        // times the kernel was asked to thin a flood out
        bool thinning = false;           // it is now
        double keeping = 1;              // the share of the flood it keeps, when thinning
    };
    // Full batches in a row that may be a flood: the sample that follows tells.
    static constexpr int FloodBatches = 16;
    static constexpr std::chrono::milliseconds FloodSample{50};
    // Of what this thread took of a flood, the share it is thinned to: the
    // rest is slack, so that the socket's buffer empties and keeps room.
    static constexpr double FloodShare = 0.9;
    Counters Totals() const;

private:
    struct ReceiveBatch; // recvmmsg's buffers, owned by the thread
    using Steady = std::chrono::steady_clock;

    void Run();
    // The call handed over by RunOnThread, if any, run and answered. Reader thread.
    void RunHandedCall();
    // Once Run has returned: a call handed over meanwhile is run, later ones run on their own thread.
    void Ended();
    // Reads until the socket has nothing more or the reader is stopping; `errorPending`: poll said
    // the error queue holds something.
    void Drain(bool errorPending);
    void ReadErrorQueue();
    // Counts full batches; after enough in a row, samples what the kernel drops and this thread
    // takes, and has the kernel thin a flood out to a share of it.
    void WatchForFlood(Steady::time_point now, bool fullBatch);
    // Reads the kernel's drop count when datagrams came since the last read, a second ago or more.
    void ReadDropsIfDue(Steady::time_point now, bool arrivals);
    // How long poll may sleep: until a wake is due, the read of the drop count a second after the
    // last arrival, or the second's look at a flood being thinned; none: until something happens.
    std::optional<Steady::duration> PollTimeout(Steady::time_point now) const;
    // The consumer is woken now, if `asked` or a wake is due at all.
    void WakeNow(bool asked);
    // The consumer is woken `strayWakeDelay` from `now`, if `asked`; and now, if that time has come.
    void WakeSoon(bool asked, Steady::time_point now);

    const int descriptor;
    const ClockSource clock;
    const bool kernelTimestamps;
    const std::function<void()> wake;
    const std::chrono::microseconds strayWakeDelay;
    DatagramQueue queue;
    int controlEvent = -1; // an eventfd in the poll set, written to stop or to hand over a call
    std::atomic<bool> stopping = false;
    std::mutex callMutex;
    std::condition_variable callDone;
    const std::function<void()> *handedCall = nullptr; // under callMutex
    std::atomic<bool> callHanded = false;              // handedCall is set: checked between batches
    bool running = true;                               // under callMutex: Run has not returned
    std::atomic<bool> stampDue = false;
    std::atomic<std::uint64_t> read = 0;
    std::atomic<std::uint64_t> queueDropped = 0;
    std::atomic<std::uint64_t> kernelDropped = 0;
    std::atomic<std::uint64_t> calls = 0;
    std::atomic<std::uint64_t> floods = 0;
    std::mutex filterMutex;
    std::optional<SocketAddress> awaited; // under filterMutex
    std::atomic<bool> thinning = false;   // changed under filterMutex: the filter is on
    std::atomic<double> keeping = 1;      // under filterMutex: its share
    // Reader thread only: a sample of a possible flood under way, from when, and the counts then.
    struct FloodSampleStart {
        Steady::time_point at;
        std::uint64_t read = 0;
        std::uint32_t dropped = 0;
    };
    std::optional<FloodSampleStart> sample;
    int fullBatches = 0;                  // in a row; reader thread only
    // Reader thread only: the kernel's count as last read, and when.
    std::uint32_t dropCount = 0;
    Steady::time_point dropCountRead;
    bool arrivalsSinceRead = false; // datagrams read since the count was last read
    std::optional<Steady::time_point> wakeDue; // a wake the queue asked for, put off until then
    std::unique_ptr<ReceiveBatch> receive; // the reader thread's; made before it starts
    std::thread thread;                    // last: starts once everything above is ready
};
