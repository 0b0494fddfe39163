#include "checkrunner.h"

#include <algorithm>
#include <cstring>

namespace {
Failure SendFailed(const SendFailure &failure)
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

} // namespace

CheckRunner::CheckRunner(double replyTimeoutSeconds, QObject *parent)
    : QObject(parent)
    , session(replyTimeoutSeconds)
{
    wake.setSingleShot(true);
    connect(&wake, &QTimer::timeout, this, [this] { Apply(session.Wake(Now().tick)); });
    connect(&endpoint, &UdpEndpoint::Ready, this, [this] { Apply(session.Ready()); });
    connect(&endpoint, &UdpEndpoint::Sent, this, [this] { Apply(session.Sent()); });
    connect(&endpoint, &UdpEndpoint::Closed, this, [this] { Apply(session.Closed()); });
    connect(&endpoint, &UdpEndpoint::WsError, this, [this](int number, const QString &description) {
        Apply(session.WsError(number, description.toStdString()));
    });
    connect(&endpoint, &UdpEndpoint::Dropped, this,
            [this](quint64 count) { Apply(session.Dropped(count, Now().tick)); });
    connect(&endpoint, &UdpEndpoint::Received, this, [this](const ReceivedDatagram &datagram) {
        const Peer from{datagram.sender.HostText(), std::to_string(datagram.sender.Port())};
        Apply(session.Received(from, datagram.payload, InstantOf(datagram.arrival)));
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

void CheckRunner::Press(const QString &host, const QString &port, bool version3)
{
    Apply(session.Press(host.toStdString(), port.toStdString(), version3));
}

void CheckRunner::Shutdown()
{
    endpoint.disconnect(this);
    lookup.Cancel();
    wake.stop();
    endpoint.Close();
}

void CheckRunner::Apply(const Effects &effects)
{
    for (const std::string &line : effects.log)
        emit Logged(QString::fromStdString(line));
    if (effects.reply)
        emit Replied(*effects.reply);
    if (effects.failure)
        emit PressFailed(QString::fromStdString(*effects.failure));
    if (effects.timedOut)
        emit TimedOut();
    if (effects.open)
        endpoint.Open(QStringLiteral("0"));
    if (effects.lookup)
        Resolve(*effects.lookup);
    if (effects.send)
        Send(*effects.send);
    ArmWake();
    emit Changed();
}

void CheckRunner::Resolve(const ServerInput &server)
{
    // A literal address needs no lookup, and goes at once.
    if (const auto literal = SocketAddress::FromText(server.host, server.port)) {
        Chose(std::vector<SocketAddress>{*literal}, server.port);
        return;
    }
    lookup.Start(server.host, [this, port = server.port](const LookupResult &result) { Chose(result, port); });
}

void CheckRunner::Chose(const LookupResult &result, std::uint16_t port)
{
    if (const auto *failure = std::get_if<Failure>(&result)) {
        Apply(session.Failed(*failure));
        return;
    }
    const auto chosen = ChooseAddress(std::get<std::vector<SocketAddress>>(result), endpoint.DualStack());
    if (const auto *failure = std::get_if<Failure>(&chosen)) {
        Apply(session.Failed(*failure));
        return;
    }
    // Resolved addresses come without a port.
    destination = SocketAddress::FromText(std::get<SocketAddress>(chosen).HostText(), port);
    Apply(session.Resolved(destination->HostText(), Now()));
}

void CheckRunner::Send(const ByteString &request)
{
    if (!endpoint.IsOpen()) {
        Apply(session.Failed({FailureKind::NotOpen, {}}));
        return;
    }
    if (const auto failure = endpoint.SendTo(*destination, request))
        Apply(session.Failed(SendFailed(*failure)));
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
