#include "session.h"

#include "check.h"
#include "kissofdeath.h"
#include "message.h"
#include "precise.h"
#include "timescale.h"

#include <platform/textformat.h>

#include <cmath>
#include <variant>

namespace {
// Whether `tick` has reached `due`, with both on the wrapping counter.
bool Reached(std::uint32_t tick, std::uint32_t due)
{
    return std::int32_t(tick - due) >= 0;
}

Effects Logged(std::vector<std::string> lines)
{
    Effects effects;
    effects.log = std::move(lines);
    return effects;
}
} // namespace

Instant InstantOf(const ClockReading &reading)
{
    return {TickCountAt(reading.monotonicNs), SystemTimeAt(reading.realtimeNs), reading.realtimeNs};
}

Session::Session(double replyTimeoutSeconds)
    : replyTimeoutSeconds(replyTimeoutSeconds)
    , replyTimeoutMs(std::uint32_t(std::lround(replyTimeoutSeconds * 1000)))
{
    exchange.EpochOffset = ComputeEpochOffset();
}

Effects Session::Load()
{
    phase = Phase::Opening;
    Effects effects = Logged({"Udp1.Open..."});
    effects.open = true;
    return effects;
}

Effects Session::Ready()
{
    // A press under way keeps the button until it ends, so presses never queue.
    if (phase == Phase::Opening)
        phase = Phase::Ready;
    return Logged({"Udp1_Ready"});
}

Effects Session::Closed()
{
    Effects effects = Logged({"Udp1_Closed", "Udp1.Open..."});
    effects.open = true;
    return effects;
}

Effects Session::WsError(int number, const std::string &description)
{
    return Logged({"Udp1_WsError:" + Shown(description) + "(" + std::to_string(number) + ")"});
}

Effects Session::Press(std::string_view host, std::string_view port, bool version3Checked)
{
    Effects effects = Logged({"Udp1.Send..."});
    // Whatever becomes of this press, the previous request is no longer the latest.
    exchange.RequestPeer.reset();
    awaitingFirstReply = false;
    answered = false;
    version3 = version3Checked;
    serverText = std::string(host);

    auto input = CheckServerInput(host, port);
    if (auto *problem = std::get_if<std::string>(&input))
        return Fail(std::move(effects), *problem);
    server = std::get<ServerInput>(std::move(input));
    phase = Phase::Resolving;
    effects.lookup = server;
    return effects;
}

Effects Session::Resolved(const std::string &address, const Instant &now)
{
    if (phase != Phase::Resolving || !server)
        return {};
    // The token is read right before the request goes, so the round trip holds no lookup time.
    Effects effects;
    effects.send = BeginCheck(exchange, version3, now.tick);
    exchange.RequestPeer = Peer{address, std::to_string(server->port)};
    sentTick = now.tick;
    sentNs = now.realtimeNs;
    sentPort = server->port;
    phase = Phase::Sending;
    return effects;
}

Effects Session::Failed(const Failure &failure)
{
    if (phase != Phase::Resolving && phase != Phase::Sending)
        return {};
    const std::string host = server ? server->host : serverText;
    return Fail({}, FailureText(host, failure));
}

Effects Session::Fail(Effects effects, const std::string &description)
{
    exchange.RequestPeer.reset(); // nothing went out, so nothing can answer
    server.reset();
    phase = Phase::Ready;
    effects.log.push_back("Command1Err:" + description);
    effects.failure = description;
    return effects;
}

Effects Session::Sent()
{
    // A reply may overtake the news that its request went out.
    if (phase == Phase::Sending) {
        phase = answered ? Phase::Ready : Phase::AwaitingReply;
        awaitingFirstReply = !answered;
    }
    return Logged({"Udp1_Sent"});
}

Effects Session::Received(const Peer &from, ByteView data, const Instant &arrival)
{
    Effects effects = Logged({"Udp1_Received:From " + from.host + ":" + from.port});
    const LogSink addLog = [&effects](const std::string &line) { effects.log.push_back(line); };
    const auto comparison = AnalyseResponse(exchange, from, data, arrival.tick, arrival.utc, answered, addLog);
    if (!comparison)
        return effects;

    Reply reply;
    reply.server = serverText;
    reply.from = from;
    reply.header = DecodeHeader(data);
    reply.comparison = *comparison;
    reply.t1 = sentNs;
    reply.t2 = TimestampToUnixNs(data, Message::ReceiveOffset);
    reply.t3 = TimestampToUnixNs(data, Message::TransmitOffset);
    reply.t4 = arrival.realtimeNs;
    if (reply.header.stratum == 0)
        reply.kissCode = KissCode(reply.header.referenceId);
    reply.synchronised = IsSynchronised(reply.header);
    reply.repeated = answered;
    const PreciseComparison figures = ComparePrecisely(reply.t1, reply.t2, reply.t3, reply.t4);
    samples.Add({reply.t4, serverText, from.host, sentPort, figures.offset, figures.delay,
                 int(reply.header.stratum), int(reply.header.leap)});
    effects.reply = std::move(reply);

    answered = true;
    awaitingFirstReply = false;
    if (phase == Phase::AwaitingReply)
        phase = Phase::Ready;
    return effects;
}

Effects Session::Dropped(std::uint64_t count, std::uint32_t tick)
{
    unreportedDrops += count;
    return ReportDrops(tick);
}

Effects Session::ReportDrops(std::uint32_t tick)
{
    const bool due = !lastDropReport || Reached(tick, *lastDropReport + DropReportIntervalMs);
    if (unreportedDrops == 0 || !due)
        return {};
    const std::string line =
        "★受信が追いつかず、" + std::to_string(unreportedDrops) + "個のデータグラムを破棄しました。";
    unreportedDrops = 0;
    lastDropReport = tick;
    return Logged({line});
}

Effects Session::Wake(std::uint32_t tick)
{
    Effects effects = ReportDrops(tick);
    if (awaitingFirstReply && Reached(tick, sentTick + replyTimeoutMs)) {
        awaitingFirstReply = false;
        if (phase == Phase::AwaitingReply)
            phase = Phase::Ready;
        effects.log.push_back("★" + FormatGeneralNumber(replyTimeoutSeconds)
                              + "秒以内にサーバーからの応答がありませんでした。");
        effects.timedOut = true;
    }
    return effects;
}

std::optional<std::uint32_t> Session::WakeAt() const
{
    std::optional<std::uint32_t> due;
    if (awaitingFirstReply)
        due = sentTick + replyTimeoutMs;
    if (unreportedDrops > 0 && lastDropReport) {
        const std::uint32_t dropsDue = *lastDropReport + DropReportIntervalMs;
        if (!due || std::int32_t(dropsDue - *due) < 0)
            due = dropsDue;
    }
    return due;
}
