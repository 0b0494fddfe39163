#include "analysis.h"

#include "message.h"
#include "report.h"
#include "timescale.h"

#include <platform/textformat.h>

#include <cmath>
#include <string>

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

void AnalyseResponse(const ExchangeState &state, const Peer &from, ByteView data,
                     std::uint32_t receiveTick, const SYSTEMTIME &receiveTime,
                     const LogSink &AddLog)
{
    if (!IsReplyToLatestRequest(state, from, data)) {
        AddLog("★受信データは送信データへの応答ではありませんので無視します。");
        return;
    }

    // Ticks differ modulo 2^32, so a counter wrap during the exchange is harmless.
    const double roundTrip = (receiveTick - std::uint32_t(state.SentTick)) / 1000.0;
    const double t2 = TimestampToBase2000(data, Message::ReceiveOffset, state.EpochOffset);
    const double t3 = TimestampToBase2000(data, Message::TransmitOffset, state.EpochOffset);
    const double oneWayDelay = (roundTrip - (t3 - t2)) / 2;
    const double estimatedArrival = t3 + oneWayDelay;
    const double clientReceiveTime = SystemTimeToBase2000(receiveTime);
    const double offset = estimatedArrival - clientReceiveTime;

    AddLog("■ メッセージを受信しました");
    AddLog("\t往復の所用時間:" + FormatPattern(roundTrip, "0.0#"));
    AddLog("\tメッセージの遅延時間(片道):" + FormatPattern(oneWayDelay, "0.0#"));
    AddLog("\tクライアントへの到着予想時刻:" + DateTimeText(estimatedArrival));
    AddLog("\tクライアントの受信時刻:" + DateTimeText(clientReceiveTime));
    if (roundTrip > 1)
        AddLog("\t(サーバー時刻は" + FormatGeneralNumber(roundTrip) + "秒補正済み)");
    if (offset > 0)
        AddLog("\tローカル時刻はサーバー時刻から" + FormatPattern(offset, "0.0###") + "秒遅れています");
    else if (offset < 0)
        AddLog("\tローカル時刻はサーバー時刻から" + FormatPattern(-offset, "0.0###") + "秒進んでいます");
    else
        AddLog("\tローカル時刻はサーバー時刻と一致しています");

    ReportHeader(data, AddLog);
    AddLog("");
}
