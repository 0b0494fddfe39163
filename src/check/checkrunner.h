#pragma once

#include <exchange/session.h>
#include <platform/clock.h>
#include <transport/datagramendpoint.h>
#include <transport/hostlookup.h>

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
    // Checks through `endpoint`, which must outlive the runner.
    explicit CheckRunner(DatagramEndpoint &endpoint, double replyTimeoutSeconds = DefaultReplyTimeoutSeconds,
                         QObject *parent = nullptr);

    // Replaces the clocks read for sends, wake-ups and arrivals (tests).
    void SetClock(ClockSource clock);

    // Start-up: opens the endpoint.
    void Start();
    // A press of the Check button with the window's texts.
    void Press(const QString &host, const QString &port, bool version3);
    // The program is going: releases the port, and nothing more is logged or re-opened.
    void Shutdown();

    bool ButtonEnabled() const { return session.ButtonEnabled(); }
    const Session &CurrentSession() const { return session; }
    HostLookup &Lookup() { return lookup; }
    // When the session's next wake-up is armed for, in ms from now; none when it is not armed (tests).
    std::optional<int> WakeInMs() const;

signals:
    // UTF-8, as the session wrote it: the window keeps it so, and the command line prints it so.
    void Logged(const std::string &line);
    // The session's phase may have changed (the button follows it).
    void Changed();
    void Replied(const Reply &reply);
    // The latest press ended without a reply: a failure with its description, or the timeout.
    void PressFailed(const QString &description);
    void TimedOut();

private:
    void Apply(const Effects &effects);
    void Resolve(const ServerInput &server);
    void Send(const Datagram &datagram);
    // Tells the endpoint whose datagrams are the awaited reply.
    void ExpectReply();
    void ArmWake();
    Instant Now() const { return InstantOf(clock()); }

    Session session;
    DatagramEndpoint &endpoint;
    HostLookup lookup;
    QTimer wake;
    ClockSource clock = ReadClocks;
    std::optional<SocketAddress> expected; // what the endpoint was last told
};
