#pragma once

#include "bytes.h"
#include "logsink.h"
#include "state.h"

#include <platform/clock.h>

#include <cstdint>

// Whether `data`, sent by `from`, is the reply to the latest request: a full
// message from the peer the request went to whose originate timestamp, seconds
// plus fraction taken as whole numbers, equals the request's token.
bool IsReplyToLatestRequest(const ExchangeState &state, const Peer &from, ByteView data);

// Examines one arriving datagram. A reply to the latest request gets the
// timing lines, the verdict on the local clock, the packet report and a
// closing empty line; anything else gets one line saying it is ignored.
// `receiveTick` and `receiveTime` are the clock readings taken on arrival.
void AnalyseResponse(const ExchangeState &state, const Peer &from, ByteView data,
                     std::uint32_t receiveTick, const SYSTEMTIME &receiveTime,
                     const LogSink &AddLog);
