#include "replyline.h"

#include "unusablereason.h"

#include <exchange/precise.h>
#include <exchange/samples.h>
#include <exchange/timescale.h>

#include <array>
#include <cmath>
#include <cstdio>

namespace {
constexpr std::int64_t NsPerMicrosecond = 1000;

std::string Printed(const char *format, double value)
{
    std::array<char, 64> text;
    std::snprintf(text.data(), text.size(), format, value);
    return text.data();
}

// "2027-01-02 15:12:24.988731 (+0900)"
std::string ArrivalText(std::int64_t unixNs)
{
    const Base2000Instant instant = Base2000InstantOf(unixNs);
    const CivilTime t = WallClockAt(instant.seconds);
    std::array<char, 64> text;
    std::snprintf(text.data(), text.size(), "%04d-%02u-%02u %02d:%02d:%02d.%06lld (+0900)", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, static_cast<long long>(instant.nanoseconds / NsPerMicrosecond));
    return text.data();
}

const char *LeapText(unsigned leap)
{
    switch (leap) {
    case 0: return "閏秒なし";
    case 1: return "閏秒挿入予告";
    case 2: return "閏秒削除予告";
    default: return "未同期";
    }
}

std::string Verdict(double offset, double bound)
{
    if (std::fabs(offset) <= bound)
        return "ローカル時刻は誤差の範囲で合っています";
    return offset > 0 ? "ローカル時刻は遅れています" : "ローカル時刻は進んでいます";
}
} // namespace

double ErrorBoundSeconds(double delaySeconds, const ReplyHeader &header)
{
    return delaySeconds / 2 + header.rootDelay / 2 + header.rootDispersion;
}

std::string ReplyLine(const Reply &reply)
{
    std::string line = ArrivalText(reply.t4.UnixNs()) + ' ';
    std::string verdict;
    if (reply.usability.Usable()) {
        const PreciseComparison figures =
            ComparePrecisely(reply.t1.UnixNs(), reply.t2.UnixNs(), reply.t3.UnixNs(), reply.t4.UnixNs());
        const double offset = InSeconds(figures.offset);
        const double delay = InSeconds(figures.delay);
        const double bound = ErrorBoundSeconds(delay, reply.header);
        line += Printed("%+.6f", offset) + " ± " + Printed("%.6f", bound) + "秒 遅延 " + Printed("%.6f", delay) + "秒 ";
        verdict = Verdict(offset, bound);
    } else {
        line += "オフセット不明 ";
        verdict = "使えない応答です (" + UnusableReason(reply) + ")";
    }
    line += reply.server + ' ' + reply.from.Text() + " s" + std::to_string(reply.header.stratum) + ' '
        + LeapText(reply.header.leap) + ' ' + (reply.nts ? "NTS認証済み" : "NTSなし") + ' ' + verdict;
    if (reply.repeated)
        line += " (重複した応答)";
    if (reply.late)
        line += " (タイムアウト後の応答)";
    return line;
}
