#include "consensusreport.h"

#include <exchange/precise.h>
#include <exchange/samples.h>

#include <algorithm>
#include <cstdio>

namespace {
std::string Seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.6f", value);
    return text;
}

std::string Named(const ConsensusReport::Candidate &candidate)
{
    return candidate.server + " (" + candidate.address.Text() + ")";
}
} // namespace

void ConsensusReport::Add(const Reply &reply)
{
    if (!reply.usability.Usable())
        return;
    const PreciseComparison figures =
        ComparePrecisely(reply.t1.UnixNs(), reply.t2.UnixNs(), reply.t3.UnixNs(), reply.t4.UnixNs());
    const double bound =
        SelectionDistance(InSeconds(figures.delay), reply.header.rootDelay, reply.header.rootDispersion);
    Candidate candidate{reply.server, reply.from, {InSeconds(figures.offset), bound}};
    // Each server and address once: its latest reply.
    const auto same = std::find_if(candidates.begin(), candidates.end(), [&candidate](const Candidate &kept) {
        return kept.server == candidate.server && kept.address.Text() == candidate.address.Text();
    });
    if (same != candidates.end())
        *same = std::move(candidate);
    else
        candidates.push_back(std::move(candidate));
}

std::vector<CorrectnessInterval> ConsensusReport::Intervals() const
{
    std::vector<CorrectnessInterval> intervals;
    for (const Candidate &candidate : candidates)
        intervals.push_back(candidate.interval);
    return intervals;
}

std::string ConsensusReport::Line() const
{
    if (candidates.empty())
        return "合意なし: 使える応答がありません";
    if (!consensus)
        return "合意なし: 過半数の時計が一致しません";
    std::string truechimers, falsetickers;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        (consensus->truechimer[i] ? truechimers : falsetickers) += ' ' + Named(candidates[i]);
    return "合意 " + Seconds(consensus->low) + "〜" + Seconds(consensus->high) + "秒 正しい時計:" + truechimers
        + (falsetickers.empty() ? "" : " 誤った時計:" + falsetickers);
}
