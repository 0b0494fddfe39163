#include "usability.h"

#include "kissofdeath.h"

namespace {
constexpr unsigned ServerMode = 4;
constexpr unsigned UnsynchronisedStratum = 16;
constexpr unsigned AlarmLeap = 3;
} // namespace

Usability JudgeReply(const ReplyHeader &header, const NtpTimestamp &receive, const NtpTimestamp &transmit,
                     std::int64_t roundTripNs)
{
    Usability usability;
    const bool kissCode = KissCode(header.referenceId).has_value();
    usability.kissOfDeath = header.stratum == 0 && kissCode;
    usability.stratumUnspecified = header.stratum == 0 && !kissCode;
    usability.alarm = header.leap == AlarmLeap;
    usability.stratumTooHigh = header.stratum >= UnsynchronisedStratum;
    const double rootDistance = header.rootDelay / 2 + header.rootDispersion;
    if (rootDistance > MaxRootDistanceSeconds)
        usability.rootDistance = rootDistance;

    if (header.mode != ServerMode)
        usability.impossible.push_back("Mode = " + std::to_string(header.mode));
    if (header.version == 0)
        usability.impossible.push_back("バージョン番号 = 0");
    if (receive.IsZero())
        usability.impossible.push_back("受信タイムスタンプ = 0");
    if (transmit.IsZero())
        usability.impossible.push_back("送信タイムスタンプ = 0");
    // A zero timestamp is named already; its distance to the other means nothing.
    if (!receive.IsZero() && !transmit.IsZero()) {
        const std::int64_t heldNs = transmit.UnixNs() - receive.UnixNs();
        usability.sentBeforeReceived = heldNs < 0;
        usability.heldPastRoundTrip = heldNs > roundTripNs + ServerTimeSlackNs;
    }
    if (usability.sentBeforeReceived)
        usability.impossible.push_back("送信タイムスタンプが受信タイムスタンプより前");
    if (usability.heldPastRoundTrip)
        usability.impossible.push_back("サーバー内の時間が往復時間より長い");
    return usability;
}
