#pragma once

#include <cstdint>

// When the log may next show its new lines: at most once a frame, but with
// credit for the frames it stayed idle, up to a few publishes, so that a press
// on an idle log shows its lines at once while a flood of lines is shown once
// a frame. Times are milliseconds on any steady clock.
class PublishPacer {
public:
    static constexpr std::int64_t FrameMs = 15;
    static constexpr int MostCredit = 4; // a press's lines: Send..., Sent, the entry, and one to spare
    // With credit, lines wait this long: a loopback exchange, press to entry,
    // takes well under it, so its lines are shown (and painted) together, and
    // the paint does not hold up the reply.
    static constexpr std::int64_t LeadingDelayMs = 1;

    // Milliseconds from `nowMs` until new lines may be shown: LeadingDelayMs with credit.
    std::int64_t DelayMs(std::int64_t nowMs);
    // New lines were shown at `nowMs`.
    void Published(std::int64_t nowMs);

private:
    void Earn(std::int64_t nowMs);

    int credit = MostCredit;
    std::int64_t earnedUntilMs = 0; // credit is earned for the whole frames since
};
