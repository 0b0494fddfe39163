#pragma once

#include "bytes.h"
#include "logsink.h"
#include "state.h"

#include <platform/clock.h>

#include <cstdint>
#include <optional>

// The clock comparison of one reply, in seconds; times in base-2000 seconds.
struct ClockComparison {
    double roundTrip;         // from building the request to the reply's arrival, by the tick counter
    double t2;                // the server received the request
    double t3;                // the server sent the reply
    double oneWayDelay;       // half of the round trip that the server did not spend
    double estimatedArrival;  // the server's time at which the reply reached the client
    double clientReceiveTime; // the client's clock at arrival
    double offset;            // how far the client clock lags the server's
};

// Whether `data`, sent by `from`, is the reply to the latest request: a full
// message from the peer the request went to whose originate timestamp, seconds
// plus fraction taken as whole numbers, equals the request's token.
bool IsReplyToLatestRequest(const ExchangeState &state, const Peer &from, ByteView data);

// The comparison for a reply to the latest request, from the clock readings
// taken on its arrival.
ClockComparison CompareClocks(const ExchangeState &state, ByteView reply, std::uint32_t receiveTick,
                              const SYSTEMTIME &receiveTime);

// Examines one arriving datagram. A reply to the latest request gets the
// timing lines, the verdict on the local clock, the packet report, warnings
// where its header says it cannot be trusted or `alreadyAnswered` says it is
// not the first, and a closing empty line; the comparison is returned.
// Anything else gets one line saying it is ignored.
std::optional<ClockComparison> AnalyseResponse(const ExchangeState &state, const Peer &from,
                                               ByteView data, std::uint32_t receiveTick,
                                               const SYSTEMTIME &receiveTime, bool alreadyAnswered,
                                               const LogSink &AddLog);
