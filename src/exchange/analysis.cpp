#include "analysis.h"

#include "header.h"
#include "kissofdeath.h"
#include "message.h"
#include "report.h"
#include "timescale.h"

#include <platform/textformat.h>

#include <string>

namespace {
void ReportComparison(const ClockComparison &c, const LogSink &AddLog)
{
    AddLog("■ メッセージを受信しました");
    AddLog("\t往復の所用時間:" + FormatPattern(c.roundTrip, "0.0#"));
    AddLog("\tメッセージの遅延時間(片道):" + FormatPattern(c.oneWayDelay, "0.0#"));
    AddLog("\tクライアントへの到着予想時刻:" + DateTimeText(c.estimatedArrival));
    AddLog("\tクライアントの受信時刻:" + DateTimeText(c.clientReceiveTime));
    if (c.roundTrip > 1)
        AddLog("\t(サーバー時刻は" + FormatGeneralNumber(c.roundTrip) + "秒補正済み)");
    if (c.offset > 0)
        AddLog("\tローカル時刻はサーバー時刻から" + FormatPattern(c.offset, "0.0###") + "秒遅れています");
    else if (c.offset < 0)
        AddLog("\tローカル時刻はサーバー時刻から" + FormatPattern(-c.offset, "0.0###") + "秒進んでいます");
    else
        AddLog("\tローカル時刻はサーバー時刻と一致しています");
}

// What the header and the exchange say against trusting this reply.
void ReportWarnings(const ReplyHeader &header, bool alreadyAnswered, const LogSink &AddLog)
{
    if (header.stratum == 0) {
        const std::string code = KissCode(header.referenceId);
        AddLog("\tKoDコード = " + code + " (" + KissCodeMeaning(code) + ")");
    }
    if (!IsSynchronised(header))
        AddLog("★サーバーの時計は同期していないため、この結果は信頼できません。");
    if (alreadyAnswered)
        AddLog("★この要求への応答は既に受信しています。偽の応答の可能性があります。");
}
} // namespace

bool IsReplyToLatestRequest(const ExchangeState &state, const Peer &from, ByteView data)
{
    // No request has gone out, so nothing can answer one.
    const bool requestOutstanding = state.RequestPeer.has_value();
    // RFC 4330 section 5: only the server addressed may answer.
    const bool fromRequestPeer = requestOutstanding && *state.RequestPeer == from;
    // Shorter datagrams lack the timestamps.
    const bool wholeMessage = data.size() >= Message::Size;
    if (!fromRequestPeer || !wholeMessage)
        return false;

    // A request's own fraction is 0, so an exact echo sums to the token.
    const double echo = ReadUInt32(data.subspan(Message::OriginateOffset, 4))
        + ReadUInt32(data.subspan(Message::OriginateOffset + 4, 4));
    return echo == state.SentTick;
}

ClockComparison CompareClocks(const ExchangeState &state, ByteView reply, std::uint32_t receiveTick,
                              const SYSTEMTIME &receiveTime)
{
    ClockComparison c{};
    // Ticks differ modulo 2^32, so a counter wrap during the exchange is harmless.
    c.roundTrip = (receiveTick - std::uint32_t(state.SentTick)) / 1000.0;
    c.t2 = TimestampToBase2000(reply, Message::ReceiveOffset, state.EpochOffset);
    c.t3 = TimestampToBase2000(reply, Message::TransmitOffset, state.EpochOffset);
    c.oneWayDelay = (c.roundTrip - (c.t3 - c.t2)) / 2;
    c.estimatedArrival = c.t3 + c.oneWayDelay;
    c.clientReceiveTime = SystemTimeToBase2000(receiveTime);
    c.offset = c.estimatedArrival - c.clientReceiveTime;
    return c;
}

std::optional<ClockComparison> AnalyseResponse(const ExchangeState &state, const Peer &from,
                                               ByteView data, std::uint32_t receiveTick,
                                               const SYSTEMTIME &receiveTime, bool alreadyAnswered,
                                               const LogSink &AddLog)
{
    if (!IsReplyToLatestRequest(state, from, data)) {
        AddLog("★受信データは送信データへの応答ではありませんので無視します。");
        return std::nullopt;
    }
    const ClockComparison comparison = CompareClocks(state, data, receiveTick, receiveTime);
    ReportComparison(comparison, AddLog);
    ReportHeader(data, AddLog);
    ReportWarnings(DecodeHeader(data), alreadyAnswered, AddLog);
    AddLog("");
    return comparison;
}
