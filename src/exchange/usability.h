#pragma once

#include "header.h"
#include "ntptimestamp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// RFC 5905's MAXDISP: a server further than this from its reference is no source.
inline constexpr double MaxRootDistanceSeconds = 16;

// How far the server's own time, T3 - T2, may exceed the whole round trip,
// T4 - T1: what clocks read a little apart and rounding may add.
inline constexpr std::int64_t ServerTimeSlackNs = 1'000'000;

// Whether a reply may give a verdict, and why not, decided once per reply.
struct Usability {
    // The server says its clock cannot be relied on (RFC 5905 sections 7.3, 7.4 and 11.2.1).
    bool kissOfDeath = false;           // stratum 0 with a code in the reference
    bool stratumUnspecified = false;    // stratum 0 without one
    bool alarm = false;                 // leap indicator 3
    bool stratumTooHigh = false;        // stratum 16 and above
    std::optional<double> rootDistance; // root delay / 2 + root dispersion, when over MaxRootDistanceSeconds
    // Timing no genuine exchange can have: the server sent before it received,
    // or held the request longer than the whole round trip took.
    bool sentBeforeReceived = false;
    bool heldPastRoundTrip = false;
    // Fields no server's reply may hold (RFC 4330 section 5) and impossible
    // timing, as the log names them.
    std::vector<std::string> impossible;

    bool Unsynchronised() const { return kissOfDeath || stratumUnspecified || alarm || stratumTooHigh || rootDistance.has_value(); }
    bool Usable() const { return !Unsynchronised() && impossible.empty(); }
};

// The reply with this header and these receive and transmit timestamps, to a
// request whose round trip took `roundTripNs` by the client's clock.
Usability JudgeReply(const ReplyHeader &header, const NtpTimestamp &receive, const NtpTimestamp &transmit,
                     std::int64_t roundTripNs);
