#include "session.h"

#include "addresschoice.h"
#include "analysis.h"
#include "message.h"
#include "report.h"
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

constexpr std::string_view DropLinePrefix = "★受信が追いつかず、";

Effects Logged(LogLines lines)
{
    Effects effects;
    effects.log = std::move(lines);
    return effects;
}
} // namespace

bool IsDropLine(std::string_view line)
{
    return line.starts_with(DropLinePrefix);
}

Session::Session(double replyTimeoutSeconds)
    : EpochOffset(ComputeEpochOffset())
    , replyTimeoutSeconds(replyTimeoutSeconds)
    , replyTimeoutMs(std::uint32_t(std::lround(replyTimeoutSeconds * 1000)))
{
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
    return Logged({WsErrorLine(number, description)});
}

Effects Session::Press(std::string_view host, std::string_view port, bool version3Checked)
{
    Effects effects = Logged({"Udp1.Send..."});
    // Whatever becomes of this press, the previous request is no longer the latest.
    request.reset();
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

Effects Session::Resolved(const std::vector<SocketAddress> &found, bool dualStack, const Instant &now)
{
    if (phase != Phase::Resolving || !server)
        return {};
    const auto usable = UsableAddresses(found, dualStack);
    if (const auto *failure = std::get_if<Failure>(&usable))
        return Failed(*failure);

    // The token is read right before the request goes, so the round trip holds no lookup time.
    request = Request{serverText, now.tick, std::get<std::vector<SocketAddress>>(usable).front().WithPort(server->port),
                      now.realtimeNs};
    Effects effects;
    effects.send = Datagram{request->destination, BuildRequest(version3, request->token)};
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
    request.reset(); // nothing went out, so nothing can answer
    server.reset();
    phase = Phase::Ready;
    effects.log.push_back("Command1Err:" + description);
    effects.failure = description;
    return effects;
}

Effects Session::Sent(std::int64_t kernelSentNs)
{
    // A reply may overtake the news that its request went out.
    if (phase == Phase::Sending && request) {
        request->sent = true;
        if (kernelSentNs != 0) {
            request->sentNs = kernelSentNs;
            request->sentByKernel = true;
        }
        phase = request->answered ? Phase::Ready : Phase::AwaitingReply;
    }
    return Logged({"Udp1_Sent"});
}

Effects Session::Received(const SocketAddress &from, ByteView data, const Instant &arrival)
{
    Effects effects = Logged({"Udp1_Received:From " + from.HostText() + ":" + std::to_string(from.Port())});
    std::optional<Reply> reply = AnalyseResponse(request, from, data, arrival, EpochOffset);
    if (!reply) {
        effects.log.push_back("★受信データは送信データへの応答ではありませんので無視します。");
        return effects;
    }
    ReportResponse(*reply, effects.log);
    samples.Add({reply->comparison.clientReceiveTime, reply->server, from.HostText(), from.Port(),
                 reply->comparison.offset, reply->comparison.roundTrip, reply->comparison.oneWayDelay,
                 int(reply->header.stratum), int(reply->header.leap)});
    effects.reply = std::move(reply);

    request->answered = true;
    request->settled = true;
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
        std::string(DropLinePrefix) + std::to_string(unreportedDrops) + "個のデータグラムを破棄しました。";
    unreportedDrops = 0;
    lastDropReport = tick;
    return Logged({line});
}

Effects Session::Wake(std::uint32_t tick)
{
    Effects effects = ReportDrops(tick);
    const bool waiting = request && request->sent && !request->settled;
    if (waiting && Reached(tick, request->token + replyTimeoutMs)) {
        request->settled = true;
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
    if (request && request->sent && !request->settled)
        due = request->token + replyTimeoutMs;
    if (unreportedDrops > 0 && lastDropReport) {
        const std::uint32_t dropsDue = *lastDropReport + DropReportIntervalMs;
        if (!due || std::int32_t(dropsDue - *due) < 0)
            due = dropsDue;
    }
    return due;
}
