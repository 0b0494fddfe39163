#include "checkrunner.h"

#include "serverinputnormalisation.h"

#include <algorithm>
#include <cstring>

namespace {
Failure FailureOf(const SendFailure &failure)
{
    switch (failure.kind) {
    case SendError::NoRoute: return {FailureKind::NoRoute, {}};
    case SendError::Refused: return {FailureKind::SendRefused, {}};
    case SendError::AddressUnavailable: return {FailureKind::AddressUnavailable, {}};
    case SendError::TooLarge:
    case SendError::Other: break;
    }
    return {FailureKind::OtherSendError, std::strerror(failure.systemError)};
}

Failure FailureOf(const LookupFailure &failure)
{
    switch (failure.kind) {
    case LookupError::NotFound: return {FailureKind::NameNotFound, {}};
    case LookupError::ResolverUnavailable: return {FailureKind::ResolverUnreachable, {}};
    case LookupError::ServerFailure: return {FailureKind::ResolverFailed, {}};
    case LookupError::NoAddressOfFamily: return {FailureKind::NoUsableAddress, {}};
    case LookupError::CannotStart:
    case LookupError::Other: break;
    }
    return {FailureKind::OtherLookupError, failure.detail};
}
} // namespace

CheckRunner::CheckRunner(DatagramEndpoint &endpoint, CheckOptions options, QObject *parent)
    : QObject(parent)
    , options(options)
    , session(options.session)
    , endpoint(endpoint)
{
    wake.setSingleShot(true);
    // A coarse timer may fire tens of milliseconds late; the timeout line is due on time.
    wake.setTimerType(Qt::PreciseTimer);
    connect(&wake, &QTimer::timeout, this, [this] { Apply(session.Wake(Now())); });
    DatagramEndpoint *events = &endpoint;
    connect(events, &DatagramEndpoint::Ready, this, [this] { Apply(session.Ready()); });
    connect(events, &DatagramEndpoint::Sent, this,
            [this](qint64 kernelTransmitNs) { Apply(session.Sent(kernelTransmitNs)); });
    connect(events, &DatagramEndpoint::Closed, this, [this] { Apply(session.Closed()); });
    connect(events, &DatagramEndpoint::WsError, this, [this](int number, const QString &description) {
        Apply(session.WsError(number, description.toStdString()));
    });
    connect(events, &DatagramEndpoint::Dropped, this,
            [this](quint64 count) { Apply(session.Dropped(count, Now().tick)); });
    connect(events, &DatagramEndpoint::Received, this, [this](const ReceivedDatagram &datagram) {
        Apply(session.Received(datagram.sender, datagram.payload, InstantOf(datagram.arrival)));
    });
}

void CheckRunner::SetClock(ClockSource replacement)
{
    clock = replacement;
    endpoint.SetClock(std::move(replacement));
}

void CheckRunner::Start()
{
    Apply(session.Load());
}

void CheckRunner::Press(const QString &host, const QString &port, bool version3, bool nts)
{
    // A name the resolver needs in its ASCII form is still shown as typed.
    Apply(session.Press(NormalisedHost(host).toStdString(), NormalisedPort(port).toStdString(), version3,
                        Now().tick, nts, ShownHost(host).toStdString()));
}

void CheckRunner::Shutdown()
{
    endpoint.disconnect(this);
    lookup.Cancel();
    keyExchange.Cancel();
    wake.stop();
    endpoint.Close();
}

void CheckRunner::TellLosses()
{
    Apply(session.DroppedAtEnd(endpoint.StopCountingLosses(), Now().tick));
}

void CheckRunner::Remember(const std::string &host, std::vector<SocketAddress> addresses)
{
    lookups[host] = std::move(addresses);
}

void CheckRunner::Apply(const Effects &effects)
{
    for (const std::string &line : effects.log)
        emit Logged(line);
    if (effects.reply)
        emit Replied(*effects.reply);
    if (effects.failure)
        emit PressFailed(*effects.failure);
    if (effects.timedOut)
        emit TimedOut(*effects.timedOut);
    if (effects.pressEnded)
        emit PressEnded();
    if (effects.cancelLookup)
        lookup.Cancel();
    if (effects.cancelKeyExchange)
        keyExchange.Cancel();
    if (effects.open)
        endpoint.Open(0);
    if (effects.lookup)
        Resolve(*effects.lookup);
    if (effects.keyExchange)
        keyExchange.Start(*effects.keyExchange, [this](Nts::KeyExchangeOutcome outcome) {
            Apply(session.KeyExchanged(std::move(outcome), Now()));
        });
    // Before the send: the reply may be read before SendTo returns.
    ExpectReply();
    if (effects.send)
        Send(*effects.send);
    ArmWake();
    emit Changed();
}

void CheckRunner::ExpectReply()
{
    const std::optional<Request> &latest = session.LatestRequest();
    std::optional<SocketAddress> awaited;
    if (latest && !latest->settled)
        awaited = latest->destination;
    if (awaited != expected) {
        expected = awaited;
        endpoint.Expect(awaited);
    }
}

void CheckRunner::Resolve(const ServerInput &server)
{
    // A literal address needs no lookup, and goes at once.
    if (const auto literal = SocketAddress::FromText(server.host, 0)) {
        Apply(session.Resolved({*literal}, endpoint.DualStack(), Now()));
        return;
    }
    if (const auto known = lookups.find(server.host); known != lookups.end()) {
        Apply(session.Resolved(known->second, endpoint.DualStack(), Now()));
        return;
    }
    lookup.Start(server.host, [this, host = server.host](const LookupResult &result) {
        if (const auto *failure = std::get_if<LookupFailure>(&result)) {
            Apply(session.Failed(FailureOf(*failure), Now()));
            return;
        }
        const auto &addresses = std::get<std::vector<SocketAddress>>(result);
        if (options.reuseLookups)
            lookups[host] = addresses;
        Apply(session.Resolved(addresses, endpoint.DualStack(), Now()));
    });
}

void CheckRunner::Send(const Datagram &datagram)
{
    if (!endpoint.IsOpen()) {
        Apply(session.Failed({FailureKind::NotOpen, {}}, Now()));
        return;
    }
    session.Sending(Now().realtimeNs);
    if (const auto failure = endpoint.SendTo(datagram.to, datagram.payload))
        Apply(session.Failed(FailureOf(*failure), Now()));
}

std::optional<int> CheckRunner::WakeInMs() const
{
    if (!wake.isActive())
        return std::nullopt;
    return wake.remainingTime();
}

void CheckRunner::ArmWake()
{
    const auto due = session.WakeAt();
    if (!due) {
        wake.stop();
        return;
    }
    const std::int32_t remaining = std::int32_t(*due - Now().tick);
    wake.start(std::max(0, remaining));
}
