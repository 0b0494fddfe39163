#include "samples.h"

#include "timescale.h"

#include <platform/textformat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {
constexpr std::int64_t NsPerSecond = 1'000'000'000;

std::string SpreadText(const Spread &spread)
{
    const DurationUnit unit =
        UnitFor(std::max({std::abs(spread.min), std::abs(spread.median), std::abs(spread.max)}));
    return "最小 " + InUnit(spread.min, unit) + " / 中央値 " + InUnit(spread.median, unit) + " / 最大 " +
           InUnit(spread.max, unit) + " " + unit.symbol;
}
} // namespace

RunningSpread::RunningSpread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The lower half holds the odd one out, as Balance keeps it; sorted, each
    // value goes in beside the last.
    const auto middle = values.begin() + std::ptrdiff_t((values.size() + 1) / 2);
    lower = std::multiset<double>(values.begin(), middle);
    upper = std::multiset<double>(middle, values.end());
}

void RunningSpread::Insert(double value)
{
    if (lower.empty() || value <= *lower.rbegin())
        lower.insert(value);
    else
        upper.insert(value);
    Balance();
}

void RunningSpread::Erase(double value)
{
    // Every value of the lower half is at most every value of the upper one.
    if (!lower.empty() && value <= *lower.rbegin())
        lower.erase(lower.find(value));
    else
        upper.erase(upper.find(value));
    Balance();
}

void RunningSpread::Balance()
{
    // The lower half holds the odd one out, if any.
    if (lower.size() > upper.size() + 1)
        upper.insert(lower.extract(std::prev(lower.end())));
    else if (upper.size() > lower.size())
        lower.insert(upper.extract(upper.begin()));
}

Spread RunningSpread::Get() const
{
    if (lower.empty())
        return {};
    const double lowerMiddle = *lower.rbegin();
    const double median = Size() % 2 == 1 ? lowerMiddle : (lowerMiddle + *upper.begin()) / 2;
    return {*lower.begin(), median, upper.empty() ? lowerMiddle : *upper.rbegin()};
}

Spread SpreadOf(std::span<const double> values)
{
    return RunningSpread(std::vector<double>(values.begin(), values.end())).Get();
}

SampleList::SampleList(std::size_t capacity)
    : capacity(capacity)
{
    if (capacity == 0)
        throw std::invalid_argument("a sample list must hold at least one sample");
}

namespace {
TimedOffset TimedOffsetOf(const Sample &sample)
{
    return {InSeconds(sample.receiveNs), InSeconds(sample.offsetNs)};
}
} // namespace

void SampleList::Include(const Sample &sample)
{
    ServerRun &run = servers[{sample.server, sample.port}];
    run.offsets.Insert(InSeconds(sample.offsetNs));
    run.delays.Insert(InSeconds(sample.delayNs));
    run.drift.PushBack(TimedOffsetOf(sample));
}

void SampleList::DropOldest()
{
    const Sample &oldest = samples.front();
    const auto found = servers.find({oldest.server, oldest.port});
    // A server's oldest sample is the oldest of its run.
    found->second.offsets.Erase(InSeconds(oldest.offsetNs));
    found->second.delays.Erase(InSeconds(oldest.delayNs));
    found->second.drift.PopFront();
    if (found->second.drift.Size() == 0 && found->second.lost == 0)
        servers.erase(found);
    samples.pop_front();
}

void SampleList::AddLoss(const Loss &loss)
{
    if (losses.size() == capacity) {
        const auto found = servers.find({losses.front().server, losses.front().port});
        if (--found->second.lost == 0 && found->second.drift.Size() == 0)
            servers.erase(found);
        losses.pop_front();
    }
    losses.push_back(loss);
    ++servers[{loss.server, loss.port}].lost;
    ++lossesAdded;
}

void SampleList::Add(const Sample &sample)
{
    if (samples.size() == capacity) {
        offsets.Erase(InSeconds(samples.front().offsetNs));
        delays.Erase(InSeconds(samples.front().delayNs));
        DropOldest();
    }
    samples.push_back(sample);
    offsets.Insert(InSeconds(sample.offsetNs));
    delays.Insert(InSeconds(sample.delayNs));
    Include(sample);
    ++added;
}

void SampleList::AddAll(std::span<const Sample> batch)
{
    // Only the latest `capacity` of the batch could stay.
    const std::size_t skipped = batch.size() - std::min(batch.size(), capacity);
    for (const Sample &sample : batch.subspan(skipped)) {
        if (samples.size() == capacity)
            samples.pop_front();
        samples.push_back(sample);
    }
    added += batch.size();
    std::vector<double> offsetValues, delayValues;
    offsetValues.reserve(samples.size());
    delayValues.reserve(samples.size());
    std::map<ServerKey, std::pair<std::vector<double>, std::vector<double>>> perServer;
    // The losses stay: a saved run has none, and a live one keeps its own.
    std::map<ServerKey, std::size_t> lost;
    for (const auto &[key, run] : servers) {
        if (run.lost > 0)
            lost[key] = run.lost;
    }
    servers.clear();
    for (const auto &[key, count] : lost)
        servers[key].lost = count;
    for (const Sample &sample : samples) {
        offsetValues.push_back(InSeconds(sample.offsetNs));
        delayValues.push_back(InSeconds(sample.delayNs));
        auto &[serverOffsets, serverDelays] = perServer[{sample.server, sample.port}];
        serverOffsets.push_back(InSeconds(sample.offsetNs));
        serverDelays.push_back(InSeconds(sample.delayNs));
        servers[{sample.server, sample.port}].drift.PushBack(TimedOffsetOf(sample));
    }
    offsets = RunningSpread(std::move(offsetValues));
    delays = RunningSpread(std::move(delayValues));
    for (auto &[key, values] : perServer) {
        servers[key].offsets = RunningSpread(std::move(values.first));
        servers[key].delays = RunningSpread(std::move(values.second));
    }
}

std::vector<ServerStatistics> SampleList::PerServer() const
{
    std::vector<ServerStatistics> all;
    all.reserve(servers.size());
    for (const auto &[key, run] : servers)
        all.push_back({key.first, key.second, {run.drift.Size(), run.lost, run.offsets.Get(), run.delays.Get()},
                       run.drift.Get()});
    return all;
}

double InSeconds(std::int64_t ns)
{
    return double(ns) / NsPerSecond;
}

SampleStatistics ComputeStatistics(const SampleList &samples)
{
    return {samples.Size(), samples.LossCount(), samples.Offsets().Get(), samples.Delays().Get()};
}

DurationUnit UnitFor(double largestMagnitude)
{
    if (largestMagnitude < 1e-3)
        return {1e-6, "µs"};
    if (largestMagnitude < 1)
        return {1e-3, "ms"};
    return {1, "s"};
}

std::string InUnit(double seconds, const DurationUnit &unit)
{
    return FormatPattern(seconds / unit.seconds, "0.###");
}

std::string DurationText(double seconds)
{
    const DurationUnit unit = UnitFor(std::abs(seconds));
    return InUnit(seconds, unit) + " " + unit.symbol;
}

std::string NanosecondsAsSeconds(std::int64_t ns)
{
    const std::uint64_t magnitude = ns < 0 ? 0 - std::uint64_t(ns) : std::uint64_t(ns);
    std::array<char, 40> text;
    std::snprintf(text.data(), text.size(), "%s%llu.%09llu", ns < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / NsPerSecond),
                  static_cast<unsigned long long>(magnitude % NsPerSecond));
    return text.data();
}

std::string StatisticsText(const SampleStatistics &statistics, const std::optional<Drift> &drift)
{
    if (statistics.n == 0 && statistics.lost == 0)
        return "サンプルはまだありません";
    std::string text = "n = " + std::to_string(statistics.n);
    if (statistics.lost > 0)
        text += "  欠損 = " + std::to_string(statistics.lost);
    if (statistics.n == 0)
        return text;
    text += "  オフセット: " + SpreadText(statistics.offset) + "  往復: " + SpreadText(statistics.roundTrip);
    if (drift)
        text += "  ドリフト: " + DriftPpmText(*drift) + "  " + DriftPerDayText(*drift);
    return text;
}
