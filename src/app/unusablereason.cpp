#include "unusablereason.h"

#include <cstdio>
#include <vector>

namespace {
constexpr unsigned ServerMode = 4;

std::string Joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

std::string Seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g s", value);
    return text;
}
} // namespace

std::string UnusableReason(const Reply &reply)
{
    const Usability &usability = reply.usability;
    // A Kiss-o'-Death's leap indicator and stratum are part of the kiss, not further reasons.
    if (usability.kissOfDeath)
        return "KoD " + reply.kissCode.value_or("");
    std::vector<std::string> words;
    if (usability.alarm)
        words.push_back("leap indicator 3");
    if (usability.stratumTooHigh)
        words.push_back("stratum " + std::to_string(reply.header.stratum));
    if (usability.rootDistance)
        words.push_back("root distance " + Seconds(*usability.rootDistance));
    // The impossible fields are named in the log's Japanese; these are the same
    // fields, told again from the header for ASCII.
    if (!usability.impossible.empty()) {
        if (reply.header.mode != ServerMode)
            words.push_back("mode " + std::to_string(reply.header.mode));
        if (reply.header.version == 0)
            words.push_back("version 0");
        if (reply.t2.IsZero())
            words.push_back("zero receive time");
        if (reply.t3.IsZero())
            words.push_back("zero transmit time");
        if (usability.sentBeforeReceived)
            words.push_back("transmit time before receive time");
        if (usability.heldPastRoundTrip)
            words.push_back("server time longer than the round trip");
    }
    return Joined(words);
}
