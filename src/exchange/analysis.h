#pragma once

#include "bytes.h"
#include "instant.h"
#include "reply.h"
#include "request.h"

#include <platform/socketaddress.h>

#include <optional>

// Whether `data`, sent by `from`, is a full message from the address and port
// `latest` went to.
bool IsWholeMessageFromDestination(const std::optional<Request> &latest, const SocketAddress &from, ByteView data);

// Whether the originate timestamp of the full message `data` equals all 64 bits of `transmit`.
bool EchoesTransmit(ByteView data, const NtpTimestamp &transmit);

// Whether `data`, sent by `from`, is the reply to `latest`: both of the above.
bool IsReplyToLatestRequest(const std::optional<Request> &latest, const SocketAddress &from, ByteView data);

// The comparison of a reply to `request`, from the clock readings taken on its arrival.
ClockComparison CompareClocks(const Request &request, const NtpTimestamp &t2, const NtpTimestamp &t3,
                              const Instant &arrival, double epochOffset);

// One arriving datagram: the reply to the latest request, decoded and measured
// once, or nothing when it is not that reply and is to be ignored.
std::optional<Reply> AnalyseResponse(const std::optional<Request> &latest, const SocketAddress &from,
                                     ByteView data, const Instant &arrival, double epochOffset);
