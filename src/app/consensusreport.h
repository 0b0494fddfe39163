#pragma once

#include <exchange/consensus.h>
#include <exchange/reply.h>

#include <optional>
#include <string>
#include <vector>

// The verdict from several servers at the end of a run: each server's latest
// usable reply as a correctness interval, and what their intersection says.
class ConsensusReport {
public:
    struct Candidate {
        std::string server;
        SocketAddress address;
        CorrectnessInterval interval;
    };

    // A request's first reply; an unusable one gives no interval.
    void Add(const Reply &reply);
    // Runs the intersection over what was added.
    void Conclude() { consensus = FindConsensus(Intervals()); }

    const std::vector<Candidate> &Candidates() const { return candidates; }
    const std::optional<Consensus> &Result() const { return consensus; }

    // "合意 -0.000120〜+0.000310秒 正しい時計: a (192.0.2.1:123) b (…) 誤った時計: d (…)", or why none agreed.
    std::string Line() const;

private:
    std::vector<CorrectnessInterval> Intervals() const;

    std::vector<Candidate> candidates;
    std::optional<Consensus> consensus;
};
