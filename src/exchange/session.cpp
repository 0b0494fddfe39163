#include "session.h"

#include "addresschoice.h"
#include "analysis.h"
#include "message.h"
#include "precise.h"
#include "repetition.h"
#include "report.h"
#include "timescale.h"

#include <nts/reasons.h>

#include <platform/characters.h>
#include <platform/textformat.h>

#include <algorithm>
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

Session::Session(SessionOptions options)
    : EpochOffset(ComputeEpochOffset())
    , options(options)
    , replyTimeoutMs(std::uint32_t(std::lround(options.replyTimeoutSeconds * 1000)))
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

Effects Session::Press(std::string_view host, std::string_view port, bool version3Checked, std::uint32_t tick,
                       bool ntsChecked, std::string_view shownAs)
{
    Effects effects = Logged({"Udp1.Send..."});
    // Whatever becomes of this press, the previous request is no longer the latest,
    // and a lookup or key exchange still under way for the previous press is not wanted.
    SettleNak();
    request.reset();
    addresses.clear();
    effects.cancelLookup = phase == Phase::Resolving;
    effects.cancelKeyExchange = phase == Phase::KeyExchange;
    version3 = version3Checked;
    nts = ntsChecked;
    keyExchanged = false;
    resolvingNtpServer = false;
    serverText = std::string(shownAs.empty() ? host : shownAs);
    pressTick = tick;

    const std::string invalid = FailureCode(FailureKind::InvalidInput);
    if (nts && version3)
        return Fail(std::move(effects), invalid, "NTSはバージョン4の要求でのみ使えます。「バージョン3」のチェックを外してください");
    auto input = CheckServerInput(host, port);
    if (auto *problem = std::get_if<std::string>(&input))
        return Fail(std::move(effects), invalid, *problem);
    server = std::get<ServerInput>(std::move(input));
    // An internationalised name is named in its own letters; anything else as checked.
    const bool international = std::any_of(shownAs.begin(), shownAs.end(), [](char c) { return (c & 0x80) != 0; });
    shownHost = international ? std::string(shownAs) : server->host;
    phase = Phase::Resolving;
    effects.lookup = server;
    return effects;
}

Effects Session::Resolved(const std::vector<SocketAddress> &found, bool dualStack, const Instant &now)
{
    if (phase != Phase::Resolving || !server)
        return {};
    this->dualStack = dualStack;
    if (resolvingNtpServer) {
        Effects effects;
        SendToNamedServer(effects, now, found);
        return effects;
    }
    const auto usable = UsableAddresses(found, dualStack, options.family);
    if (const auto *failure = std::get_if<Failure>(&usable))
        return Failed(*failure, now);
    addresses.clear();
    for (const SocketAddress &address : std::get<std::vector<SocketAddress>>(usable))
        addresses.push_back(address.WithPort(server->port));
    nextAddress = 0;
    Effects effects;
    if (nts) {
        SendAuthenticated(effects, now);
    } else {
        SendNext(effects, now);
    }
    return effects;
}

void Session::SendAuthenticated(Effects &effects, const Instant &now)
{
    ntsServer = Nts::ServerId::Of(server->host, options.ntsKePort);
    const NtsServerState &known = ntsServers[ntsServer];
    // With cookies in hand, and knowing where they go, no key exchange is needed.
    if (cookieJar.CookieCount(ntsServer) > 0 && !known.ntpAddresses.empty()) {
        addresses = known.ntpAddresses;
        nextAddress = 0;
        SendNext(effects, now);
        return;
    }
    ExchangeKeys(effects, addresses.front(), now.tick);
}

void Session::ExchangeKeys(Effects &effects, const SocketAddress &address, std::uint32_t tick)
{
    phase = Phase::KeyExchange;
    keyExchangeTick = tick;
    keyExchangeAddress = address;
    effects.keyExchange = Nts::KeyExchangeRequest{server->host, address, options.ntsKePort, options.ntsTrustFile,
                                                  int(replyTimeoutMs)};
}

Effects Session::KeyExchanged(Nts::KeyExchangeOutcome outcome, const Instant &now)
{
    if (phase != Phase::KeyExchange)
        return {};
    if (const auto *failure = std::get_if<Nts::KeyExchangeFailure>(&outcome)) {
        // An address that cannot be reached gives way to the next, as an NTP request's does.
        using Kind = Nts::KeyExchangeFailureKind;
        const bool unreachable = failure->kind == Kind::Refused || failure->kind == Kind::NoRoute
            || failure->kind == Kind::ConnectFailed || failure->kind == Kind::Timeout;
        const auto tried = std::find(addresses.begin(), addresses.end(), keyExchangeAddress);
        if (!unreachable || tried == addresses.end() || tried + 1 == addresses.end())
            return FailKeyExchange({}, *failure);
        const SocketAddress next = *(tried + 1);
        Effects effects = Logged({"★「" + ControlsAsDots(serverText) + "」のアドレス" + keyExchangeAddress.HostText()
                                  + "と鍵交換できないため(" + Nts::Reason(*failure) + ")、" + next.HostText()
                                  + "で鍵交換します。"});
        ExchangeKeys(effects, next, now.tick);
        return effects;
    }
    Nts::KeyExchangeResult &result = std::get<Nts::KeyExchangeResult>(outcome);
    Effects effects;
    ReportKeyExchange(result, server->host, options.ntsKePort, effects.log);
    keyExchanged = true;
    NtsServerState &state = ntsServers[ntsServer];
    state.summary.keyExchangeMs = result.elapsedMs;
    state.summary.certificate = result.certificate;
    state.summary.ntpServer = HostAndPort(result.ntpServer, result.ntpPort);
    state.ntpHost = result.ntpServer;
    state.ntpPort = result.ntpPort;
    state.ntpAddresses.clear();
    cookieJar.Store(ntsServer, std::move(result.keys), std::move(result.cookies));
    GoToNtpServer(effects, now);
    return effects;
}

void Session::GoToNtpServer(Effects &effects, const Instant &now)
{
    NtsServerState &state = ntsServers[ntsServer];
    if (Nts::ServerId::Of(state.ntpHost, ntsServer.port) == ntsServer) {
        // The key-exchange server serves the time too (RFC 8915 section 4): at the
        // address whose key exchange gave the cookies, on the NTP port.
        state.ntpAddresses = {keyExchangeAddress.WithPort(state.ntpPort)};
    } else if (const auto literal = SocketAddress::FromText(state.ntpHost, state.ntpPort)) {
        SendToNamedServer(effects, now, {*literal});
        return;
    } else {
        resolvingNtpServer = true;
        phase = Phase::Resolving;
        effects.lookup = ServerInput{state.ntpHost, state.ntpPort};
        return;
    }
    addresses = state.ntpAddresses;
    nextAddress = 0;
    SendNext(effects, now);
}

void Session::SendToNamedServer(Effects &effects, const Instant &now, const std::vector<SocketAddress> &found)
{
    NtsServerState &state = ntsServers[ntsServer];
    resolvingNtpServer = false;
    const auto usable = UsableAddresses(found, dualStack, options.family);
    if (const auto *failure = std::get_if<Failure>(&usable)) {
        effects = Fail(std::move(effects), FailureCode(failure->kind), FailureText(state.ntpHost, *failure));
        return;
    }
    state.ntpAddresses.clear();
    for (const SocketAddress &address : std::get<std::vector<SocketAddress>>(usable))
        state.ntpAddresses.push_back(address.WithPort(state.ntpPort));
    addresses = state.ntpAddresses;
    nextAddress = 0;
    SendNext(effects, now);
}

std::string Session::FailedHost() const
{
    // The NTP server that a key exchange named, once requests go there or its lookup runs.
    if (nts && server) {
        const auto found = ntsServers.find(ntsServer);
        if (found != ntsServers.end() && !found->second.ntpHost.empty() && (resolvingNtpServer || keyExchanged || request))
            return found->second.ntpHost;
    }
    return server ? shownHost : serverText;
}

void Session::SendNext(Effects &effects, const Instant &now)
{
    // The tick is read right before the request goes, so the round trip holds no lookup time.
    const std::optional<NtpTimestamp> transmit = NextTransmit(now.tick);
    if (!transmit) {
        effects = Fail(std::move(effects), nts ? "nts_random" : "random", RandomUnavailableText());
        return;
    }
    const SocketAddress destination = addresses[nextAddress++];
    // A server the key exchange named gets no more than a typed one would.
    if (options.repeatSeconds > 0 && options.repeatSeconds < PublicMinimumIntervalSeconds && !IsLocalAddress(destination)) {
        effects = Fail(std::move(effects), "interval_too_short",
                       TooFrequentText(options.repeatSeconds, FailedHost(), destination));
        return;
    }
    std::optional<InterleavedAsk> interleaved;
    if (AsksInterleaved(destination)) {
        // What an answer in interleaved form echoes: as unguessable as the transmit timestamp's bits.
        const Nts::Bytes bits = random(8);
        if (bits.size() != 8) {
            effects = Fail(std::move(effects), "random", RandomUnavailableText());
            return;
        }
        interleaved = InterleavedAsk{NtpTimestamp::Read(bits, 0), answered->times};
    }
    ByteString payload = interleaved ? BuildRequest(version3, *transmit, interleaved->earlier.receive, interleaved->receive)
                                     : BuildRequest(version3, *transmit);
    std::optional<NtsRequest> authenticated;
    if (nts) {
        const std::optional<Nts::Ticket> ticket = cookieJar.Take(ntsServer);
        if (!ticket) {
            // The cookies ran out on the way (a server that sends none back): exchange keys again.
            ExchangeKeys(effects, destination, now.tick);
            return;
        }
        const std::size_t placeholders =
            std::min(cookieJar.PlaceholdersWanted(ntsServer), Nts::PlaceholdersThatFit(ticket->cookie.size()));
        auto datagram = BuildNtsRequest(payload, *ticket, placeholders, random);
        if (!datagram) {
            effects = Fail(std::move(effects), "nts_random", RandomUnavailableText());
            return;
        }
        payload = std::move(datagram->payload);
        authenticated = NtsRequest{ntsServer, std::move(datagram->uniqueId), ticket->keys};
    }
    request = Request{serverText, *transmit, now.tick, destination, now.realtimeNs};
    request->nts = std::move(authenticated);
    request->interleaved = interleaved;
    if (!nts)
        lastToken = transmit->seconds;
    effects.send = Datagram{request->destination, std::move(payload)};
    phase = Phase::Sending;
}

void Session::SendToAnotherAddress(Effects &effects, const Instant &now)
{
    effects.log.push_back("Udp1.Send...");
    SendNext(effects, now);
}

std::size_t Session::CookiesFor(const std::string &host) const
{
    return cookieJar.CookieCount(Nts::ServerId::Of(host, options.ntsKePort));
}

std::string Session::RandomUnavailableText() const
{
    return nts ? "NTSの要求に使う乱数を得られません" : "要求に使う乱数を得られません";
}

std::optional<NtpTimestamp> Session::NextTransmit(std::uint32_t tick) const
{
    // Under NTS the Unique Identifier recognises the reply; a tick there would
    // tell every request's boot time to anyone watching, linking them.
    const std::size_t wanted = nts ? 8 : 4;
    const Nts::Bytes bits = random(wanted);
    if (bits.size() != wanted)
        return std::nullopt;
    if (nts)
        return NtpTimestamp::Read(bits, 0);
    // Plain, the seconds keep the tick token so a capture reads as before; the
    // fraction is what a blind forger would have to guess.
    return NtpTimestamp{NextToken(tick), std::uint32_t(ReadUInt32(bits))};
}

bool Session::AsksInterleaved(const SocketAddress &destination) const
{
    return options.interleaved && !nts && answered && answered->with == destination
           && std::find(basicOnly.begin(), basicOnly.end(), destination) == basicOnly.end();
}

bool Session::NoteForInterleaving(const Reply &reply, ByteView data, const Instant &arrival)
{
    if (!options.interleaved || request->nts)
        return false;
    answered = AnsweredExchange{reply.from, TimesOf(*request, data, arrival)};
    if (!request->interleaved || reply.interleaved) {
        answeredBasic = 0;
        return false;
    }
    // A server's first answer may be basic, before it has kept the stamp asked about.
    if (++answeredBasic < 2)
        return false;
    answeredBasic = 0;
    basicOnly.push_back(reply.from);
    return true;
}

std::uint32_t Session::NextToken(std::uint32_t tick) const
{
    // Two requests within one tick would be indistinguishable: the later one
    // takes the next value instead.
    const bool tickMoved = !lastToken || std::int32_t(tick - *lastToken) > 0;
    return tickMoved ? tick : *lastToken + 1;
}

Effects Session::Failed(const Failure &failure, const Instant &now)
{
    if (phase != Phase::Resolving && phase != Phase::Sending)
        return {};
    const std::string host = FailedHost();
    // A send that fails to one address of a name goes on to the next.
    if (phase == Phase::Sending && request && nextAddress < addresses.size() && !options.everyAddress) {
        Effects effects = Logged({OnToNextAddressLine("に送信できないため") + "(" + FailureText(host, failure) + ")"});
        SendToAnotherAddress(effects, now);
        return effects;
    }
    return Fail({}, FailureCode(failure.kind), FailureText(host, failure));
}

Effects Session::Fail(Effects effects, const std::string &code, const std::string &description)
{
    std::optional<SocketAddress> tried;
    if (request)
        tried = request->destination;
    request.reset(); // nothing went out, so nothing can answer
    server.reset();
    addresses.clear();
    phase = Phase::Ready;
    effects.log.push_back("Command1Err:" + description);
    effects.failure = PressFailure{code, description, tried};
    effects.pressEnded = true;
    return effects;
}

Effects Session::FailKeyExchange(Effects effects, const Nts::KeyExchangeFailure &failure)
{
    return Fail(std::move(effects), Nts::Code(failure.kind), "NTS鍵交換に失敗しました(" + Nts::Reason(failure) + ")");
}

std::string Session::OnToNextAddressLine(std::string_view because) const
{
    return "★「" + ControlsAsDots(serverText) + "」のアドレス" + request->destination.HostText() + std::string(because)
           + "、" + addresses[nextAddress].HostText() + "に送信します。";
}

void Session::Sending(std::int64_t realtimeNs)
{
    if (phase == Phase::Sending && request && !request->sent)
        request->sentNs = realtimeNs;
}

Effects Session::Sent(std::int64_t kernelSentNs)
{
    Effects effects = Logged({"Udp1_Sent"});
    // A reply may overtake the news that its request went out.
    if (phase == Phase::Sending && request) {
        request->sent = true;
        if (kernelSentNs != 0) {
            request->sentNs = kernelSentNs;
            request->sentByKernel = true;
        }
        phase = request->answered ? Phase::Ready : Phase::AwaitingReply;
        effects.pressEnded = request->answered;
    }
    return effects;
}

Effects Session::Received(const SocketAddress &from, ByteView data, const Instant &arrival)
{
    Effects effects = Logged({"Udp1_Received:From " + from.Text()});
    // With NTS, a datagram from the server is the reply only if it is authentic.
    const bool candidate = IsWholeMessageFromDestination(request, from, data);
    if (candidate && request->nts)
        return ReceivedAuthenticated(std::move(effects), from, data, arrival);
    return Analysed(std::move(effects), from, data, arrival, std::nullopt);
}

Effects Session::ReceivedAuthenticated(Effects effects, const SocketAddress &from, ByteView data,
                                       const Instant &arrival)
{
    const NtsVerdict verdict = AuthenticateReply(*request->nts, data, request->transmit);
    if (!verdict.authentic) {
        // Not the reply: the wait goes on, so a forgery can cost no more than the timeout.
        // Anyone who saw the Unique Identifier can send one; only silence after it makes it believable.
        request->nak = request->nak || verdict.nak;
        effects.log.push_back("★NTSで認証できない応答のため無視します。(" + verdict.reason + ")");
        return effects;
    }
    // A repeated reply brings the same cookies again; each is to be used once.
    if (!request->answered)
        cookieJar.Add(request->nts->server, verdict.cookies);
    if (verdict.oversizedCookies > 0)
        effects.log.push_back("★" + std::to_string(Nts::MaxCookieSize) + "バイトを超えるクッキーを"
                              + std::to_string(verdict.oversizedCookies) + "個捨てました。");
    NtsSummary summary = ntsServers[request->nts->server].summary;
    if (!keyExchanged)
        summary.keyExchangeMs.reset();
    summary.cookies = cookieJar.CookieCount(request->nts->server);
    return Analysed(std::move(effects), from, data, arrival, std::move(summary));
}

Effects Session::Analysed(Effects effects, const SocketAddress &from, ByteView data, const Instant &arrival,
                          std::optional<NtsSummary> nts)
{
    std::optional<Reply> reply = AnalyseResponse(request, from, data, arrival, EpochOffset);
    if (!reply) {
        effects.log.push_back("★受信データは送信データへの応答ではありませんので無視します。");
        return effects;
    }
    reply->nts = std::move(nts);
    ReportResponse(*reply, effects.log);
    // Only a first, usable reply in time says something of the local clock.
    if (reply->usability.Usable() && !reply->repeated && !reply->late) {
        const PreciseComparison figures =
            ComparePrecisely(reply->t1.UnixNs(), reply->t2.UnixNs(), reply->t3.UnixNs(), reply->t4.UnixNs());
        samples.Add({reply->t4.UnixNs(), reply->server, from.HostText(), from.Port(), figures.offset, figures.delay,
                     int(reply->header.stratum), int(reply->header.leap)});
        reply->interleavingRefused = NoteForInterleaving(*reply, data, arrival);
    } else if (!reply->usability.Usable() && !reply->repeated && !reply->late) {
        samples.AddLoss({reply->t4.UnixNs(), reply->server, from.Port()});
    }
    const bool first = !reply->repeated && !reply->late;
    effects.reply = std::move(reply);

    request->answered = true;
    request->settled = true;
    if (!first)
        return effects;
    if (options.everyAddress && nextAddress < addresses.size() && phase != Phase::Sending) {
        SendToAnotherAddress(effects, arrival);
        return effects;
    }
    if (phase == Phase::AwaitingReply)
        phase = Phase::Ready;
    // A reply that overtook its Sent ends the press once the Sent has come.
    effects.pressEnded = request->sent;
    return effects;
}

Effects Session::Dropped(std::uint64_t count, std::uint32_t tick)
{
    unreportedDrops += count;
    return ReportDrops(tick);
}

Effects Session::DroppedAtEnd(std::uint64_t count, std::uint32_t tick)
{
    unreportedDrops += count;
    lastDropReport.reset(); // no later line to leave them to
    return ReportDrops(tick);
}

Effects Session::ReportDrops(std::uint32_t tick)
{
    const std::optional<std::uint32_t> reportDue = DropReportDue();
    if (unreportedDrops == 0 || (reportDue && !Reached(tick, *reportDue)))
        return {};
    const std::string line =
        std::string(DropLinePrefix) + std::to_string(unreportedDrops) + "個のデータグラムを破棄しました。";
    unreportedDrops = 0;
    lastDropReport = tick;
    return Logged({line});
}

Effects Session::Wake(const Instant &now)
{
    Effects effects = ReportDrops(now.tick);
    if (const auto due = LookupDue(); due && Reached(now.tick, *due)) {
        // The resolver's thread is left to finish unseen.
        const Failure timedOut{FailureKind::LookupTimedOut, FormatGeneralNumber(options.replyTimeoutSeconds)};
        Effects failed = Fail(std::move(effects), FailureCode(timedOut.kind), FailureText(shownHost, timedOut));
        failed.cancelLookup = true;
        return failed;
    }
    if (const auto due = KeyExchangeDue(); due && Reached(now.tick, *due)) {
        const Nts::KeyExchangeFailure timedOut{Nts::KeyExchangeFailureKind::Timeout, {}, 0};
        Effects failed = FailKeyExchange(std::move(effects), timedOut);
        failed.cancelKeyExchange = true;
        return failed;
    }
    if (const auto due = ReplyDue(); due && Reached(now.tick, *due))
        GiveUpOnRequest(effects, now);
    return effects;
}

void Session::SettleNak()
{
    if (!request || !request->nts || !request->nak || request->answered)
        return;
    // The server has lost the key behind our cookies: the next request exchanges keys anew.
    cookieJar.Forget(request->nts->server);
    ntsServers.erase(request->nts->server);
}

void Session::GiveUpOnRequest(Effects &effects, const Instant &now)
{
    SettleNak();
    const bool more = nextAddress < addresses.size();
    if (more && !options.everyAddress) {
        effects.log.push_back(OnToNextAddressLine("から応答がないため"));
        SendToAnotherAddress(effects, now);
        return;
    }
    request->settled = true;
    samples.AddLoss({now.realtimeNs, request->server, request->destination.Port()});
    const std::string why = FormatGeneralNumber(options.replyTimeoutSeconds) + "秒以内にサーバーからの応答がありませんでした。";
    effects.log.push_back("★" + why);
    effects.timedOut = PressFailure{"timeout", why, request->destination};
    if (more) {
        SendToAnotherAddress(effects, now);
        return;
    }
    if (phase == Phase::AwaitingReply)
        phase = Phase::Ready;
    effects.pressEnded = true;
}

std::optional<std::uint32_t> Session::LookupDue() const
{
    if (phase != Phase::Resolving)
        return std::nullopt;
    return pressTick + replyTimeoutMs;
}

std::optional<std::uint32_t> Session::KeyExchangeDue() const
{
    if (phase != Phase::KeyExchange)
        return std::nullopt;
    return keyExchangeTick + replyTimeoutMs + KeyExchangeGraceMs;
}

std::optional<std::uint32_t> Session::ReplyDue() const
{
    if (!request || !request->sent || request->settled)
        return std::nullopt;
    return request->sentTick + replyTimeoutMs;
}

std::optional<std::uint32_t> Session::DropReportDue() const
{
    if (!lastDropReport)
        return std::nullopt;
    return *lastDropReport + DropReportIntervalMs;
}

std::optional<std::uint32_t> Session::WakeAt() const
{
    // A request waiting for its reply outranks the phase's own deadline.
    std::optional<std::uint32_t> due = ReplyDue();
    if (!due)
        due = KeyExchangeDue();
    if (!due)
        due = LookupDue();
    if (const auto dropsDue = DropReportDue(); unreportedDrops > 0 && dropsDue && (!due || !Reached(*dropsDue, *due)))
        due = dropsDue;
    return due;
}
