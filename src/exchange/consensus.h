#pragma once

#include <optional>
#include <vector>

// One verdict from several servers: the intersection step of RFC 5905's
// clock selection (section 11.2.1, after Marzullo), over each usable
// reply's correctness interval, offset ± (delay / 2 + root distance).

// RFC 5905's MINDISP: the least a delay counts for in a root distance.
inline constexpr double MinDispersionSeconds = 0.01;

// A reply's half-width as RFC 5905's clock selection reckons it (appendix
// A.5.5.2, for one sample): max(MINDISP, root delay + delay) / 2 + root
// dispersion. Without the floor, servers on one machine, microseconds
// apart, would seem to disagree.
double SelectionDistance(double delaySeconds, double rootDelaySeconds, double rootDispersionSeconds);

struct CorrectnessInterval {
    double offset; // seconds, positive when the local clock is behind
    double bound;  // the half-width: SelectionDistance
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
