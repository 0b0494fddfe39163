#pragma once

#include <optional>
#include <vector>

// One verdict from several servers: the intersection step of RFC 5905's
// clock selection (section 11.2.1, after Marzullo), over each usable
// reply's correctness interval, offset ± (delay / 2 + root distance).

struct CorrectnessInterval {
    double offset; // seconds, positive when the local clock is behind
    double bound;  // the half-width: delay / 2 + root distance
};

struct Consensus {
    // The interval a majority of the servers agree on.
    double low;
    double high;
    // One per interval given, in its order: whether it overlaps the agreed
    // interval (a truechimer) or not (a falseticker).
    std::vector<bool> truechimer;
};

// The agreed interval and who agrees, tolerating as few falsetickers as it
// can, fewer than half; none when no majority agrees (two that disagree, say).
std::optional<Consensus> FindConsensus(const std::vector<CorrectnessInterval> &intervals);
