#include "usability.h"

#include "kissofdeath.h"

namespace {
constexpr unsigned ServerMode = 4;
constexpr unsigned UnsynchronisedStratum = 16;
constexpr unsigned AlarmLeap = 3;
} // namespace

Usability JudgeReply(const ReplyHeader &header, const NtpTimestamp &receive, const NtpTimestamp &transmit)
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
    return usability;
}
