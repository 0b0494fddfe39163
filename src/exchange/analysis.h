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

// Whether the full message `data` answers the interleaved request `latest` in
// interleaved form: its originate timestamp echoes all 64 bits of the request's receive timestamp.
bool AnswersInterleaved(const Request &latest, ByteView data);

// Whether `data`, sent by `from`, is the reply to `latest`: from its
// destination, echoing its transmit timestamp or, asked in interleaved form, its receive timestamp.
bool IsReplyToLatestRequest(const std::optional<Request> &latest, const SocketAddress &from, ByteView data);

// The times of the exchange of `request`, whose reply `data` arrived at `arrival`.
ExchangeTimes TimesOf(const Request &request, ByteView data, const Instant &arrival);

// The comparison of an exchange's reply, with the server's transmit timestamp `t3`.
ClockComparison CompareClocks(const ExchangeTimes &exchange, const NtpTimestamp &t3, double epochOffset);

// One arriving datagram: the reply to the latest request, decoded and measured
// once, or nothing when it is not that reply and is to be ignored.
std::optional<Reply> AnalyseResponse(const std::optional<Request> &latest, const SocketAddress &from,
                                     ByteView data, const Instant &arrival, double epochOffset);
