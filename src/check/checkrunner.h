#pragma once

#include <exchange/session.h>
#include <platform/clock.h>
#include <transport/datagramendpoint.h>
#include <nts/keyexchangejob.h>
#include <transport/hostlookup.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <map>
#include <optional>
#include <string>
#include <vector>

// How the runner's checks go about their work.
struct CheckOptions {
    SessionOptions session{};
    bool reuseLookups = false; // a name is resolved once, and its addresses kept for later presses
};

// A check session on the event loop: carries the session's requests to the
// endpoint and the lookup, and their events back to the session, with the
// clock readings taken for each. The window and the command line both run
// their checks through one of these, so they log the same lines.
class CheckRunner : public QObject {
    Q_OBJECT

public:
    // Checks through `endpoint`, which must outlive the runner.
    explicit CheckRunner(DatagramEndpoint &endpoint, CheckOptions options = {}, QObject *parent = nullptr);

    // Replaces the clocks read for sends, wake-ups and arrivals (tests).
    void SetClock(ClockSource clock);

    // Start-up: opens the endpoint.
    void Start();
    // A press of the Check button with the window's texts; `nts` authenticates it.
    void Press(const QString &host, const QString &port, bool version3, bool nts = false);
    // The program is going: releases the port, and nothing more is logged or re-opened.
    void Shutdown();
    // Before Shutdown at the end of a run: logs at once every datagram lost
    // and not yet told, those still unread among them.
    void TellLosses();
    // With reuseLookups, presses of `host` go to these addresses without a lookup of their own.
    void Remember(const std::string &host, std::vector<SocketAddress> addresses);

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
    // Every analysed reply, repeated and late ones too.
    void Replied(const Reply &reply);
    // The latest press sent nothing more: why, and where it last tried.
    void PressFailed(const PressFailure &failure);
    // A request to this address got no reply in time.
    void TimedOut(const PressFailure &failure); // the last address tried among it
    // The press is over: every address it will try has been tried.
    void PressEnded();

private:
    void Apply(const Effects &effects);
    void Resolve(const ServerInput &server);
    void Send(const Datagram &datagram);
    // Tells the endpoint whose datagrams are the awaited reply.
    void ExpectReply();
    void ArmWake();
    Instant Now() const { return InstantOf(clock()); }

    const CheckOptions options;
    Session session;
    DatagramEndpoint &endpoint;
    std::map<std::string, std::vector<SocketAddress>> lookups; // with reuseLookups
    HostLookup lookup;
    KeyExchangeJob keyExchange;
    QTimer wake;
    ClockSource clock = ReadClocks;
    std::optional<SocketAddress> expected; // what the endpoint was last told
};
