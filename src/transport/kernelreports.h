#pragma once

#include <cstdint>
#include <optional>

#include <sys/socket.h>

// What the kernel reports about a UDP socket besides its datagrams: the
// transmit timestamps it queues on the socket's error queue, and the count of
// datagrams it dropped for want of buffer room. Plain POSIX; never blocks.

// A datagram's software transmit timestamp. `key` numbers the socket's sends
// from 0 (SOF_TIMESTAMPING_OPT_ID), so that a stamp can be told from a stale one.
struct TransmitStamp {
    std::uint32_t key = 0;
    std::int64_t realtimeNs = 0; // UTC, Unix nanoseconds
};

// Whether a stamp numbered `key` is that of the send numbered `awaited`, or of
// a later one (a send that failed after taking its number), rather than an
// earlier send's come late. Numbers wrap at 2^32.
constexpr bool StampIsFor(std::uint32_t key, std::uint32_t awaited)
{
    return std::int32_t(key - awaited) >= 0;
}

// The software timestamp a control message carries, in UTC Unix nanoseconds,
// if it is the kernel's SCM_TIMESTAMPING.
std::optional<std::int64_t> SoftwareStampNs(const cmsghdr &item);

// Empties the socket's error queue, which also keeps poll from waking for it
// again; anything else found there (an ICMP error) is discarded. The newest
// transmit timestamp among what was read, if any.
std::optional<TransmitStamp> DrainErrorQueue(int descriptor);

// The socket's running count of dropped datagrams (SO_MEMINFO), wrapping at 2^32;
// nothing where the kernel does not give it.
std::optional<std::uint32_t> ReadDropCount(int descriptor);
