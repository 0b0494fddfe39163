#pragma once

#include <platform/clock.h>
#include <platform/socketaddress.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <netinet/in.h>

// One datagram as the consumer gets it.
struct ReceivedDatagram {
    SocketAddress sender;
    std::vector<std::uint8_t> payload; // exact length, zero bytes kept, up to 65535
    ClockReading arrival;              // the instant it arrived
};

// One datagram as the reader hands it over: views into its receive buffers.
struct ArrivedDatagram {
    const sockaddr *sender = nullptr;
    socklen_t senderLength = 0;
    ClockReading arrival;
    std::span<const std::uint8_t> payload;
};

// A first-in first-out store of datagrams of fixed capacity, in count and in
// payload bytes, whose payloads share one ring of bytes: nothing is allocated
// after construction, and the memory is allocated unwritten, so that only the
// part a flood has used ever becomes resident. Not thread-safe.
class DatagramRing {
public:
    // Throws std::bad_alloc.
    DatagramRing(std::size_t datagrams, std::size_t bytes);

    bool Fits(std::size_t payloadBytes) const;
    // Appends a copy of `datagram`, which must fit.
    void Push(const ArrivedDatagram &datagram);
    bool Empty() const { return count == 0; }
    // Moves the oldest into `into`, reusing its payload's storage. Must not be empty.
    void Pop(ReceivedDatagram &into);

private:
    // Trivial, so that allocating the slots writes none of them: ClockReading's
    // initialisers would make every slot resident at once.
    struct Stored {
        sockaddr_in6 sender; // an IPv4 sockaddr_in fits in it
        socklen_t senderLength;
        std::int64_t arrivalMonotonicNs;
        std::int64_t arrivalRealtimeNs;
        std::size_t offset; // where its payload starts in the byte ring
        std::size_t length;
    };

    const std::size_t capacity;
    const std::size_t byteCapacity;
    std::unique_ptr<Stored[]> stored;
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t first = 0;     // index of the oldest
    std::size_t count = 0;
    std::size_t byteFirst = 0; // where the oldest payload starts
    std::size_t byteCount = 0;
};
