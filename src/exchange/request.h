#pragma once

#include "instant.h"
#include "ntptimestamp.h"
#include "ntsexchange.h"

#include <platform/socketaddress.h>

#include <optional>

#include <cstdint>
#include <string>

// The times of one exchange: t1, t2 and t4, with the tick counter at its
// send and at its arrival.
struct ExchangeTimes {
    std::int64_t sentNs = 0;
    bool sentByKernel = false;
    std::uint32_t sentTick = 0;
    NtpTimestamp receive; // t2, the reply's receive timestamp as the server wrote it
    Instant arrival;      // t4
};

// A request in interleaved mode: an answer in that form echoes `receive`
// (random bits, as the transmit timestamp's) and carries as its transmit
// timestamp the kernel's stamp of the server's reply to `earlier`.
struct InterleavedAsk {
    NtpTimestamp receive;
    ExchangeTimes earlier;
};

// The request that went out last: only its reply is recognised.
struct Request {
    std::string server;        // the host text as the user gave it
    // What its transmit timestamp carried, all 64 bits of which the reply must echo: plain,
    // the tick token as seconds and a random fraction; with NTS, random throughout.
    NtpTimestamp transmit;
    std::uint32_t sentTick = 0; // the tick counter as it went out: the token, unless two requests shared a tick
    SocketAddress destination; // address and port: only they may answer
    std::int64_t sentNs = 0;   // t1: the UTC clock as it went out, Unix nanoseconds
    bool sentByKernel = false; // t1 is the kernel's transmit timestamp, not a reading before the send
    bool sent = false;         // its Sent has come: the timeout runs
    bool answered = false;     // a reply has been analysed
    bool settled = false;      // answered, or the timeout has been logged
    std::optional<NtsRequest> nts = std::nullopt; // made with NTS: only an authentic reply counts
    std::optional<InterleavedAsk> interleaved = std::nullopt;
    bool nak = false;          // an NTSN came for it: its cookies go unless an authentic reply follows
};
