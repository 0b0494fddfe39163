#pragma once

#include "analysis.h"
#include "bytes.h"
#include "failure.h"
#include "header.h"
#include "samples.h"
#include "serverinput.h"
#include "state.h"

#include <platform/clock.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A check from press to verdict, as one state machine. It takes the events of
// the window and the endpoint, with the clock readings taken for them, and
// answers with what to log and what the driver must do next; it reads no
// clock and does no input or output itself.

// How long a request waits for its reply before the log says none came.
inline constexpr double DefaultReplyTimeoutSeconds = 5;

// Drop lines come at most this often.
inline constexpr std::uint32_t DropReportIntervalMs = 1000;

enum class Phase {
    Opening,       // the endpoint is being opened: nothing can be sent yet
    Ready,         // no check under way
    Resolving,     // a press waits for its host name to resolve
    Sending,       // the request was handed to the endpoint; its Sent is due
    AwaitingReply, // the request went out; its reply or the timeout is due
};

// The clock readings of one instant, in the forms the session uses.
struct Instant {
    std::uint32_t tick = 0;      // the tick counter
    SYSTEMTIME utc{};            // the UTC clock, to the millisecond
    std::int64_t realtimeNs = 0; // the UTC clock, Unix nanoseconds
};

Instant InstantOf(const ClockReading &reading);

// One analysed reply: what the log reported, and the figures to the nanosecond.
struct Reply {
    std::string server; // the host text as given
    Peer from;
    ReplyHeader header;
    ClockComparison comparison;       // the log's figures, from the millisecond clocks
    std::int64_t t1 = 0, t2 = 0, t3 = 0, t4 = 0; // Unix nanoseconds
    std::optional<std::string> kissCode; // at stratum 0
    bool synchronised = false;
    bool repeated = false; // not the first reply to its request
};

// What the driver does after an event, in this order.
struct Effects {
    std::vector<std::string> log;      // lines for the log, in order
    bool open = false;                 // open the endpoint on any free port
    std::optional<ServerInput> lookup; // resolve this host, then report Resolved or Failed
    std::optional<ByteString> send;    // send this request to the address just resolved, then report Sent or Failed
    std::optional<Reply> reply;        // a reply was analysed
    std::optional<std::string> failure; // the press failed: its description
    bool timedOut = false;             // the latest request got no reply in time
};

class Session {
public:
    explicit Session(double replyTimeoutSeconds = DefaultReplyTimeoutSeconds);

    // Start-up: opens the endpoint.
    Effects Load();
    // Endpoint events.
    Effects Ready();
    Effects Closed();
    Effects WsError(int number, const std::string &description);
    Effects Sent();
    Effects Received(const Peer &from, ByteView data, const Instant &arrival);
    Effects Dropped(std::uint64_t count, std::uint32_t tick);
    // A press of the Check button with the window's texts.
    Effects Press(std::string_view host, std::string_view port, bool version3);
    // The press's host resolved to `address` (as Received writes a sender) at `now`.
    Effects Resolved(const std::string &address, const Instant &now);
    // The press's lookup or send failed.
    Effects Failed(const Failure &failure);
    // Time has come for something WakeAt asked for.
    Effects Wake(std::uint32_t tick);

    // When Wake is next due, by the tick counter; empty when nothing waits.
    std::optional<std::uint32_t> WakeAt() const;

    Phase State() const { return phase; }
    // The Check button's state: a function of the phase alone.
    bool ButtonEnabled() const { return phase == Phase::Ready || phase == Phase::AwaitingReply; }
    const ExchangeState &Exchange() const { return exchange; }
    // One sample per analysed reply of this run, the oldest going first when full.
    const SampleList &Samples() const { return samples; }

private:
    Effects Fail(Effects effects, const std::string &description);
    Effects ReportDrops(std::uint32_t tick);

    const double replyTimeoutSeconds;
    const std::uint32_t replyTimeoutMs;
    Phase phase = Phase::Opening;
    ExchangeState exchange;

    // The latest press.
    bool version3 = false;
    std::optional<ServerInput> server; // where it goes, until it has resolved
    std::string serverText;            // as given, for the reply record
    std::uint16_t sentPort = 0;
    std::int64_t sentNs = 0;           // t1
    std::uint32_t sentTick = 0;
    bool awaitingFirstReply = false;   // sent, neither answered nor timed out
    bool answered = false;

    SampleList samples;
    std::uint64_t unreportedDrops = 0;
    std::optional<std::uint32_t> lastDropReport;
};
