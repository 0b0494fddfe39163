#include "publishpacer.h"

#include <algorithm>

void PublishPacer::Earn(std::int64_t nowMs)
{
    if (credit >= MostCredit) {
        earnedUntilMs = nowMs; // full: nothing more is earned until some is spent
        return;
    }
    const std::int64_t frames = std::max<std::int64_t>(0, nowMs - earnedUntilMs) / FrameMs;
    credit = int(std::min<std::int64_t>(MostCredit, credit + frames));
    earnedUntilMs += frames * FrameMs;
}

std::int64_t PublishPacer::DelayMs(std::int64_t nowMs)
{
    Earn(nowMs);
    return credit > 0 ? LeadingDelayMs : earnedUntilMs + FrameMs - nowMs;
}

void PublishPacer::Published(std::int64_t nowMs)
{
    Earn(nowMs);
    credit = std::max(0, credit - 1);
}
