#pragma once

#include "addresschoice.h"
#include "bytes.h"
#include "failure.h"
#include "instant.h"
#include "loglines.h"
#include "ntsexchange.h"
#include "reply.h"
#include "request.h"
#include "samples.h"
#include "serverinput.h"

#include <platform/socketaddress.h>

#include <cstdint>
#include <map>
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

// A key exchange ends by its own deadline, the reply timeout; past this much
// more, the session stops waiting for it.
inline constexpr std::uint32_t KeyExchangeGraceMs = 1000;

// Drop lines come at most this often.
inline constexpr std::uint32_t DropReportIntervalMs = 1000;
// Whether `line` is a drop line (the log keeps the newest through its clears).
bool IsDropLine(std::string_view line);

// How a check goes about its work, beyond what the window's fields say.
struct SessionOptions {
    double replyTimeoutSeconds = DefaultReplyTimeoutSeconds; // also what a lookup may take
    AddressFamily family = AddressFamily::Any;               // the addresses a name may lead to
    // Every address of a name in turn, each reported, rather than the next one
    // only when the one before did not answer.
    bool everyAddress = false;
    // Network Time Security: the key-exchange port, and a certificate or CA
    // to trust beside the system's (empty: none).
    std::uint16_t ntsKePort = Nts::DefaultKePort;
    std::string ntsTrustFile{};
    // After a reply, the next request to the same address asks in interleaved
    // mode, for the server's true transmit time of that reply; never with NTS.
    bool interleaved = false;
    // Seconds between repeated requests; 0 when there is one. Below the public
    // minimum, only servers of one's own may be sent to.
    double repeatSeconds = 0;
};

// The notice for a server that answers interleaved requests in basic form.
inline constexpr std::string_view InterleavedRefusedLine =
    "★サーバーがインターリーブモードで応答しないため、基本モードで問い合わせます。";

enum class Phase {
    Opening,       // the endpoint is being opened: nothing can be sent yet
    Ready,         // no check under way
    Resolving,     // a press waits for its host name to resolve
    KeyExchange,   // a press with NTS waits for its key exchange
    Sending,       // the request was handed to the endpoint; its Sent is due
    AwaitingReply, // the request went out; its reply or the timeout is due
};

// A datagram for the endpoint to send.
struct Datagram {
    SocketAddress to;
    ByteString payload;
};

// Why a press sent nothing more: for scripts a stable code, for people the
// Command1Err line's description, and the address it last tried.
struct PressFailure {
    std::string code;
    std::string message;
    std::optional<SocketAddress> address;
};

// What the driver does after an event, in this order.
struct Effects {
    LogLines log;                          // lines for the log, in order
    bool open = false;                     // open the endpoint on any free port
    bool cancelLookup = false;             // abandon the lookup under way: its answer is no longer wanted
    std::optional<ServerInput> lookup;     // resolve this host, then report Resolved or Failed
    bool cancelKeyExchange = false;        // abandon the key exchange under way
    std::optional<Nts::KeyExchangeRequest> keyExchange; // run this, then report KeyExchanged
    std::optional<Datagram> send;          // send this, then report Sent or Failed
    std::optional<Reply> reply;            // a reply was analysed
    std::optional<PressFailure> failure;  // the press failed
    std::optional<PressFailure> timedOut; // the last request got no reply in time: why, and where it went
    bool pressEnded = false;               // every address the press will try has been tried
};

class Session {
public:
    explicit Session(SessionOptions options = {});

    // Start-up: opens the endpoint.
    Effects Load();
    // Endpoint events.
    Effects Ready();
    Effects Closed();
    Effects WsError(int number, const std::string &description);
    // The request is about to be handed to the endpoint, at `realtimeNs`:
    // its t1 where the kernel reports none, read after the datagram was built
    // (with NTS, sealed), so that the building delays neither path.
    void Sending(std::int64_t realtimeNs);
    // `kernelSentNs`: when it left by the kernel's clock, 0 where unknown.
    Effects Sent(std::int64_t kernelSentNs = 0);
    Effects Received(const SocketAddress &from, ByteView data, const Instant &arrival);
    Effects Dropped(std::uint64_t count, std::uint32_t tick);
    // At the end of a run: those and any not yet reported, told at once.
    Effects DroppedAtEnd(std::uint64_t count, std::uint32_t tick);
    // A press of the Check button with the window's texts, at `tick`; with
    // `nts`, authenticated by Network Time Security. `shownAs`, when given, is
    // how the log and the JSON name the host (an internationalised name in its
    // own letters, where `host` is its ASCII form).
    Effects Press(std::string_view host, std::string_view port, bool version3, std::uint32_t tick,
                  bool nts = false, std::string_view shownAs = {});
    // The press's host stands for `found` (without ports), read at `now`;
    // `dualStack` says whether the endpoint can send to IPv6 too.
    Effects Resolved(const std::vector<SocketAddress> &found, bool dualStack, const Instant &now);
    // The press's lookup or send failed, at `now`.
    Effects Failed(const Failure &failure, const Instant &now);
    // The press's key exchange is done.
    Effects KeyExchanged(Nts::KeyExchangeOutcome outcome, const Instant &now);
    // Time has come for something WakeAt asked for.
    Effects Wake(const Instant &now);

    // When Wake is next due, by the tick counter; empty when nothing waits.
    std::optional<std::uint32_t> WakeAt() const;

    Phase CurrentPhase() const { return phase; }
    // The Check button's state: a function of the phase alone.
    bool ButtonEnabled() const { return phase == Phase::Ready || phase == Phase::AwaitingReply; }
    const std::optional<Request> &LatestRequest() const { return request; }
    // One sample per analysed reply of this run, the oldest going first when full.
    const SampleList &Samples() const { return samples; }

    // Replaces the source of the random bytes requests carry (tests).
    void SetRandomSource(RandomSource source) { random = std::move(source); }
    // Cookies in hand for the NTS server `host` on the key-exchange port.
    std::size_t CookiesFor(const std::string &host) const;

    // Seconds from 1900-01-01 09:00:00 to 2000-01-01 00:00:00: what the
    // server's timestamps lose on the way to base-2000 seconds.
    const double EpochOffset;

private:
    Effects Fail(Effects effects, const std::string &code, const std::string &description);
    Effects FailKeyExchange(Effects effects, const Nts::KeyExchangeFailure &failure);
    // The line for a request that goes on to the next address, `because` the last one failed so.
    std::string OnToNextAddressLine(std::string_view because) const;
    // With NTS: on to the key exchange, or straight to the NTP server with a cookie in hand.
    void SendAuthenticated(Effects &effects, const Instant &now);
    void ExchangeKeys(Effects &effects, const SocketAddress &address, std::uint32_t tick);
    // The NTP server the key exchange named: resolved, or to resolve.
    void GoToNtpServer(Effects &effects, const Instant &now);
    Effects ReceivedAuthenticated(Effects effects, const SocketAddress &from, ByteView data, const Instant &arrival);
    Effects Analysed(Effects effects, const SocketAddress &from, ByteView data, const Instant &arrival,
                     std::optional<NtsSummary> nts);
    // Sends to the next address of the press.
    void SendNext(Effects &effects, const Instant &now);
    // Where the NTP server the key exchange named leads, checked as a typed host's addresses are.
    void SendToNamedServer(Effects &effects, const Instant &now, const std::vector<SocketAddress> &found);
    // The host a failure names: the NTP server the key exchange named, once that is where requests go.
    std::string FailedHost() const;
    // A send after the press's first, logged as the first was.
    void SendToAnotherAddress(Effects &effects, const Instant &now);
    // The request's timeout has passed, or its send failed: on to the next address, or the press is over.
    void GiveUpOnRequest(Effects &effects, const Instant &now);
    // An NTSN with no authentic reply after it, once the request's wait is over: its server's cookies go.
    void SettleNak();
    // The next request's transmit timestamp; none when no random bits can be had.
    std::optional<NtpTimestamp> NextTransmit(std::uint32_t tick) const;
    std::uint32_t NextToken(std::uint32_t tick) const;
    std::string RandomUnavailableText() const;
    Effects ReportDrops(std::uint32_t tick);
    // When each wait ends, by the tick counter; none when nothing waits for it.
    std::optional<std::uint32_t> LookupDue() const;
    std::optional<std::uint32_t> KeyExchangeDue() const;
    std::optional<std::uint32_t> ReplyDue() const;
    std::optional<std::uint32_t> DropReportDue() const; // the next drop line's earliest tick

    const SessionOptions options;
    const std::uint32_t replyTimeoutMs;
    Phase phase = Phase::Opening;

    // The latest press.
    bool version3 = false;
    std::string serverText;            // as given, or as it is to be shown
    std::optional<ServerInput> server; // where it goes
    std::string shownHost;             // the checked host as failures name it
    std::uint32_t pressTick = 0;       // when it was made: its lookup's deadline runs from here
    std::vector<SocketAddress> addresses; // where its requests go, in turn, with the port
    std::size_t nextAddress = 0;
    // The latest request that went out; none before the first and after a
    // press that sent nothing, when no datagram can be the reply.
    std::optional<Request> request;
    std::optional<std::uint32_t> lastToken; // the latest plain request's seconds

    // Interleaved mode: the latest exchange that got a reply, which the next
    // request to the same address asks about; the interleaved requests in a
    // row answered in basic form (a server's first may be); and the addresses
    // that answered so twice, asked in basic mode from then on.
    struct AnsweredExchange {
        SocketAddress with;
        ExchangeTimes times;
    };
    std::optional<AnsweredExchange> answered;
    int answeredBasic = 0;
    std::vector<SocketAddress> basicOnly;
    // Whether the request to `destination` asks in interleaved mode.
    bool AsksInterleaved(const SocketAddress &destination) const;
    // After a first, usable reply: what the next request may ask about; whether the server has now
    // refused interleaved mode.
    bool NoteForInterleaving(const Reply &reply, ByteView data, const Instant &arrival);

    // Network Time Security for the latest press: where its key exchange goes,
    // whether it ran one, and whether the lookup under way is for the NTP server it named.
    bool nts = false;
    Nts::ServerId ntsServer;
    bool keyExchanged = false;
    std::uint32_t keyExchangeTick = 0; // when the key exchange began
    SocketAddress keyExchangeAddress;  // where it went: without a server record, NTP goes there too
    bool resolvingNtpServer = false;
    bool dualStack = true; // the endpoint can send to IPv6, as the latest lookup said
    // Per server, across presses: its keys and cookies, and what its latest exchange said.
    struct NtsServerState {
        NtsSummary summary;
        std::string ntpHost;
        std::uint16_t ntpPort = Nts::DefaultNtpPort;
        std::vector<SocketAddress> ntpAddresses; // with the port; empty until resolved
    };
    Nts::CookieJar cookieJar;
    std::map<Nts::ServerId, NtsServerState> ntsServers;
    RandomSource random = Nts::RandomBytes;

    SampleList samples;
    std::uint64_t unreportedDrops = 0;
    std::optional<std::uint32_t> lastDropReport;
};
