#pragma once

#include "datagramring.h"
#include "kernelreports.h"

#include <platform/socketaddress.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

// The datagrams read but not yet taken, between the reader thread and the
// consumer. Bounded in count and in bytes, so that a flood with a stalled
// consumer costs a fixed amount of memory; what does not fit is dropped and
// counted. Datagrams from the expected peer (the awaited reply) have a lane of
// their own that a flood from others cannot fill, and are taken first.
// Losses are handed over after the datagrams queued before them, so that a
// report of them follows the backlog they happened behind.
class DatagramQueue {
public:
    struct Limits {
        std::size_t datagrams = 16384;
        std::size_t bytes = 16u << 20; // payload bytes
    };
    // The expected peer's lane: a few replies, however large.
    static constexpr Limits ExpectedLaneLimits{64, 1u << 20};

    explicit DatagramQueue(Limits limits); // throws std::bad_alloc

    struct Pushed {
        std::size_t dropped = 0; // what did not fit
        bool wake = false;       // the consumer must be told to Take
        bool expected = false;   // some came from the expected peer
    };
    // Copies in what fits of `batch`, in order. Asks for a wake only when none
    // is outstanding: one is outstanding from the push that asked for it until
    // a Take leaves the queue empty.
    Pushed Push(std::span<const ArrivedDatagram> batch);
    // Losses outside the queue (the kernel's), reported after what is queued now; whether to wake.
    bool AddDropped(std::uint64_t count);
    // The newest transmit timestamp read; whether to wake.
    bool AddStamp(const TransmitStamp &stamp);

    // Consumer side. Fills up to `into.size()` datagrams, the expected peer's
    // first, each lane oldest first, and returns how many; fewer than asked
    // for means it emptied the queue.
    std::size_t Take(std::span<ReceivedDatagram> into);
    // Losses whose place in the arrival order the consumer has taken past.
    std::uint64_t TakeDropped();
    // The newest transmit timestamp, once.
    std::optional<TransmitStamp> TakeStamp();

    void Expect(std::optional<SocketAddress> peer);

private:
    // Losses not yet handed over, and how many datagrams of the other lane
    // must have been taken first. The second holds whatever came later.
    struct DropMark {
        std::uint64_t count = 0;
        std::uint64_t after = 0;
    };

    void Mark(std::uint64_t count);
    bool WakeIfIdle();

    std::mutex mutex;
    DatagramRing expectedLane;
    DatagramRing otherLane;
    std::optional<SocketAddress> expected;
    std::uint64_t othersPushed = 0;
    std::uint64_t othersTaken = 0;
    DropMark marks[2];
    int markCount = 0;
    std::optional<TransmitStamp> stamp;
    bool wakeOutstanding = false;
};
