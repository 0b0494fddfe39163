#pragma once

#include <platform/socketaddress.h>

#include <platform/clock.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <netinet/in.h>

struct ReceivedDatagram {
    SocketAddress sender;
    std::vector<std::uint8_t> payload; // exact length, zero bytes kept, up to 65535
    ClockReading arrival;              // the instant it arrived
};

// The datagrams read but not yet taken, between the reader thread and the
// consumer. Bounded in count and in bytes, so that a flood with a stalled
// consumer costs a fixed amount of memory; what does not fit is dropped.
class DatagramQueue {
public:
    struct Limits {
        std::size_t datagrams = 16384;
        std::size_t bytes = 16u << 20;
    };

    // One datagram as the queue holds it: the sender in the room an IPv6
    // address needs rather than a whole sockaddr_storage, so that less memory
    // passes from the reader's core to the consumer's.
    struct Entry {
        sockaddr_in6 sender{}; // an IPv4 sockaddr_in fits in it
        socklen_t senderLength = 0;
        ClockReading arrival;
        std::vector<std::uint8_t> payload;
    };

    // What one datagram counts against the byte limit: its payload and what
    // holding it costs besides (the entry, the allocation's header and rounding).
    static std::size_t Cost(std::size_t payloadBytes);

    explicit DatagramQueue(Limits limits);

    struct Pushed {
        std::size_t dropped = 0; // what did not fit
        bool wake = false;       // the consumer must be told to Take
    };
    // Moves in what fits of `batch`, in order, and empties it. Asks for a wake
    // only when none is outstanding: one is outstanding from the push that
    // asked for it until a Take leaves the queue empty.
    Pushed Push(std::vector<Entry> &batch);

    // Up to `most` datagrams, oldest first.
    std::vector<ReceivedDatagram> Take(std::size_t most);

private:
    const Limits limits;
    std::mutex mutex;
    std::deque<Entry> entries;
    std::size_t bytes = 0;
    bool wakeOutstanding = false;
};
