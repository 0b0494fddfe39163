#pragma once

#include "bytes.h"
#include "header.h"
#include "ntptimestamp.h"
#include "ntsexchange.h"
#include "usability.h"

#include <platform/socketaddress.h>

#include <optional>
#include <string>

// The clock comparison of one reply as the log states it, in seconds, from the
// millisecond clocks; times in base-2000 seconds.
struct ClockComparison {
    double roundTrip;         // from building the request to the reply's arrival, by the tick counter
    double t2;                // the server received the request
    double t3;                // the server sent the reply
    double oneWayDelay;       // half of the round trip that the server did not spend
    double estimatedArrival;  // the server's time at which the reply reached the client
    double clientReceiveTime; // the client's clock at arrival
    double offset;            // how far the client clock lags the server's
};

// One analysed reply: everything the log, the samples and the JSON say of
// it, decoded once.
struct Reply {
    std::string server; // the host text as the user gave it
    SocketAddress from;
    ByteString data;    // the datagram as it arrived
    ReplyHeader header;
    std::optional<std::string> kissCode; // at stratum 0
    Usability usability;
    bool repeated = false;     // not the first reply to its request
    bool late = false;         // came after its request's timeout line
    // t1 and t4 are this machine's clock at the send and at the arrival, t2
    // and t3 the server's receive and transmit timestamps.
    NtpTimestamp t1, t2, t3, t4;
    bool t1ByKernel = false; // t1 is the kernel's transmit timestamp, not a reading before the send
    // Answered in interleaved form: t1, t2 and t4 are the earlier exchange's,
    // t3 the kernel's stamp of the server's reply in it.
    bool interleaved = false;
    // The second interleaved request in a row this server answered in basic
    // form: it is asked in basic mode from now on.
    bool interleavingRefused = false;
    std::optional<NtsSummary> nts; // authenticated by Network Time Security
    ClockComparison comparison;
};
