#pragma once

#include "bytes.h"
#include "failure.h"
#include "instant.h"
#include "loglines.h"
#include "reply.h"
#include "request.h"
#include "samples.h"
#include "serverinput.h"

#include <platform/socketaddress.h>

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
// Whether `line` is a drop line (the log keeps the newest through its clears).
bool IsDropLine(std::string_view line);

enum class Phase {
    Opening,       // the endpoint is being opened: nothing can be sent yet
    Ready,         // no check under way
    Resolving,     // a press waits for its host name to resolve
    Sending,       // the request was handed to the endpoint; its Sent is due
    AwaitingReply, // the request went out; its reply or the timeout is due
};

// A datagram for the endpoint to send.
struct Datagram {
    SocketAddress to;
    ByteString payload;
};

// What the driver does after an event, in this order.
struct Effects {
    LogLines log;                       // lines for the log, in order
    bool open = false;                  // open the endpoint on any free port
    std::optional<ServerInput> lookup;  // resolve this host, then report Resolved or Failed
    std::optional<Datagram> send;       // send this, then report Sent or Failed
    std::optional<Reply> reply;         // a reply was analysed
    std::optional<std::string> failure; // the press failed: its description
    bool timedOut = false;              // the latest request got no reply in time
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
    // `kernelSentNs`: when it left by the kernel's clock, 0 where unknown.
    Effects Sent(std::int64_t kernelSentNs = 0);
    Effects Received(const SocketAddress &from, ByteView data, const Instant &arrival);
    Effects Dropped(std::uint64_t count, std::uint32_t tick);
    // A press of the Check button with the window's texts.
    Effects Press(std::string_view host, std::string_view port, bool version3);
    // The press's host stands for `found` (without ports), read at `now`;
    // `dualStack` says whether the endpoint can send to IPv6 too.
    Effects Resolved(const std::vector<SocketAddress> &found, bool dualStack, const Instant &now);
    // The press's lookup or send failed.
    Effects Failed(const Failure &failure);
    // Time has come for something WakeAt asked for.
    Effects Wake(std::uint32_t tick);

    // When Wake is next due, by the tick counter; empty when nothing waits.
    std::optional<std::uint32_t> WakeAt() const;

    Phase CurrentPhase() const { return phase; }
    // The Check button's state: a function of the phase alone.
    bool ButtonEnabled() const { return phase == Phase::Ready || phase == Phase::AwaitingReply; }
    const std::optional<Request> &LatestRequest() const { return request; }
    // One sample per analysed reply of this run, the oldest going first when full.
    const SampleList &Samples() const { return samples; }

    // Seconds from 1900-01-01 09:00:00 to 2000-01-01 00:00:00: what the
    // server's timestamps lose on the way to base-2000 seconds.
    const double EpochOffset;

private:
    Effects Fail(Effects effects, const std::string &description);
    Effects ReportDrops(std::uint32_t tick);

    const double replyTimeoutSeconds;
    const std::uint32_t replyTimeoutMs;
    Phase phase = Phase::Opening;

    // The latest press, until its request goes out.
    bool version3 = false;
    std::string serverText;            // as given
    std::optional<ServerInput> server; // where it goes, until it has resolved
    // The latest request that went out; none before the first and after a
    // press that sent nothing, when no datagram can be the reply.
    std::optional<Request> request;

    SampleList samples;
    std::uint64_t unreportedDrops = 0;
    std::optional<std::uint32_t> lastDropReport;
};
