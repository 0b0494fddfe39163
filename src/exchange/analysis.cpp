#include "analysis.h"

#include "header.h"
#include "kissofdeath.h"
#include "message.h"
#include "timescale.h"

bool IsWholeMessageFromDestination(const std::optional<Request> &latest, const SocketAddress &from, ByteView data)
{
    // No request has gone out, so nothing can answer one.
    const bool requestOutstanding = latest.has_value();
    // RFC 4330 section 5: only the server addressed may answer.
    const bool fromDestination = requestOutstanding && latest->destination == from;
    // Shorter datagrams lack the timestamps.
    const bool wholeMessage = data.size() >= Message::Size;
    return fromDestination && wholeMessage;
}

bool EchoesTransmit(ByteView data, const NtpTimestamp &transmit)
{
    // The random bits are what a sender who never saw the request cannot guess.
    return NtpTimestamp::Read(data, Message::OriginateOffset) == transmit;
}

bool AnswersInterleaved(const Request &latest, ByteView data)
{
    return latest.interleaved && NtpTimestamp::Read(data, Message::OriginateOffset) == latest.interleaved->receive;
}

bool IsReplyToLatestRequest(const std::optional<Request> &latest, const SocketAddress &from, ByteView data)
{
    return IsWholeMessageFromDestination(latest, from, data)
           && (EchoesTransmit(data, latest->transmit) || AnswersInterleaved(*latest, data));
}

ExchangeTimes TimesOf(const Request &request, ByteView data, const Instant &arrival)
{
    return {request.sentNs, request.sentByKernel, request.sentTick, NtpTimestamp::Read(data, Message::ReceiveOffset),
            arrival};
}

ClockComparison CompareClocks(const ExchangeTimes &exchange, const NtpTimestamp &t3, double epochOffset)
{
    const Instant &arrival = exchange.arrival;
    ClockComparison c{};
    // Ticks differ modulo 2^32, so a counter wrap during the exchange is harmless.
    c.roundTrip = (arrival.tick - exchange.sentTick) / 1000.0;
    c.t2 = exchange.receive.Base2000(epochOffset);
    c.t3 = t3.Base2000(epochOffset);
    c.oneWayDelay = (c.roundTrip - (c.t3 - c.t2)) / 2;
    c.estimatedArrival = c.t3 + c.oneWayDelay;
    c.clientReceiveTime = SystemTimeToBase2000(arrival.utc);
    c.offset = c.estimatedArrival - c.clientReceiveTime;
    return c;
}

namespace {
// The reply's times and figures for `exchange`, its t3 set.
Reply Measured(Reply reply, const ExchangeTimes &exchange, double epochOffset)
{
    reply.t1 = NtpTimestamp::FromUnixNs(exchange.sentNs);
    reply.t1ByKernel = exchange.sentByKernel;
    reply.t2 = exchange.receive;
    reply.t4 = NtpTimestamp::FromUnixNs(exchange.arrival.realtimeNs);
    reply.usability = JudgeReply(reply.header, reply.t2, reply.t3, reply.t4.UnixNs() - reply.t1.UnixNs());
    reply.comparison = CompareClocks(exchange, reply.t3, epochOffset);
    return reply;
}
} // namespace

std::optional<Reply> AnalyseResponse(const std::optional<Request> &latest, const SocketAddress &from,
                                     ByteView data, const Instant &arrival, double epochOffset)
{
    if (!IsReplyToLatestRequest(latest, from, data))
        return std::nullopt;
    Reply reply;
    reply.server = latest->server;
    reply.from = from;
    reply.data.assign(data.begin(), data.end());
    reply.header = DecodeHeader(data);
    if (reply.header.stratum == 0)
        reply.kissCode = KissCode(reply.header.referenceId);
    reply.repeated = latest->answered;
    reply.late = latest->settled && !latest->answered;
    reply.t3 = NtpTimestamp::Read(data, Message::TransmitOffset);
    reply.interleaved = AnswersInterleaved(*latest, data);
    // Answered in interleaved form, the figures are the earlier exchange's, with the server's true transmit time.
    if (reply.interleaved)
        return Measured(std::move(reply), latest->interleaved->earlier, epochOffset);
    return Measured(std::move(reply), TimesOf(*latest, data, arrival), epochOffset);
}
