#pragma once

#include "hostlookup.h"
#include "udpendpoint.h"

#include <exchange/session.h>
#include <platform/clock.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <string>

// A check session on the event loop: carries the session's requests to the
// endpoint and the lookup, and their events back to the session, with the
// clock readings taken for each. The window and the command line both run
// their checks through one of these, so they log the same lines.
class CheckRunner : public QObject {
    Q_OBJECT

public:
    explicit CheckRunner(double replyTimeoutSeconds = DefaultReplyTimeoutSeconds, QObject *parent = nullptr);

    // Replaces the clocks read for sends and arrivals (tests).
    void SetClock(ClockSource clock);

    // Start-up: opens the endpoint.
    void Start();
    // A press of the Check button with the window's texts.
    void Press(const QString &host, const QString &port, bool version3);
    // The program is going: releases the port, and nothing more is logged or re-opened.
    void Shutdown();

    bool ButtonEnabled() const { return session.ButtonEnabled(); }
    const Session &State() const { return session; }
    UdpEndpoint &Endpoint() { return endpoint; }
    HostLookup &Lookup() { return lookup; }

signals:
    void Logged(const QString &line);
    // The session's phase may have changed (the button follows it).
    void Changed();
    void Replied(const Reply &reply);
    // The latest press ended without a reply: a failure with its description, or the timeout.
    void PressFailed(const QString &description);
    void TimedOut();

private:
    void Apply(const Effects &effects);
    void Resolve(const ServerInput &server);
    void Send(const ByteString &request);
    void Chose(const LookupResult &result, std::uint16_t port);
    void ArmWake();
    Instant Now() const { return InstantOf(clock()); }

    Session session;
    UdpEndpoint endpoint;
    HostLookup lookup;
    QTimer wake;
    ClockSource clock = ReadClocks;
    std::optional<SocketAddress> destination;
};
