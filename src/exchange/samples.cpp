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
    return "最小 " + InUnit(spread.min, unit) + " / p5 " + InUnit(spread.p5, unit) + " / 中央値 " +
           InUnit(spread.median, unit) + " / p95 " + InUnit(spread.p95, unit) + " / 最大 " + InUnit(spread.max, unit) +
           " " + unit.symbol;
}
} // namespace

std::size_t NearestRank(std::size_t count, double fraction)
{
    if (count == 0)
        return 0;
    return std::min(std::size_t(fraction * double(count - 1) + 0.5), count - 1);
}

std::array<std::size_t, 3> RunningSpread::Cuts(std::size_t count)
{
    if (count == 0)
        return {0, 0, 0};
    // The 5th percentile opens the second set, the lower middle value closes
    // it, and the 95th percentile closes the third.
    return {NearestRank(count, 0.05), (count - 1) / 2 + 1, NearestRank(count, 0.95) + 1};
}

RunningSpread::RunningSpread(std::vector<double> values)
    : size(values.size())
{
    std::sort(values.begin(), values.end());
    // Sorted, each value goes in beside the last.
    const std::array<std::size_t, 3> cuts = Cuts(size);
    auto from = values.begin();
    for (std::size_t part = 0; part < parts.size(); ++part) {
        const auto to = values.begin() + std::ptrdiff_t(part < cuts.size() ? cuts[part] : size);
        parts[part] = std::multiset<double>(from, to);
        from = to;
    }
}

namespace {
// The set a value goes to or comes from: the first whose greatest is no less.
template <typename Parts>
auto &PartFor(Parts &parts, double value)
{
    for (auto &part : parts) {
        if (!part.empty() && value <= *part.rbegin())
            return part;
    }
    return parts.back();
}
} // namespace

void RunningSpread::Insert(double value)
{
    PartFor(parts, value).insert(value);
    ++size;
    Balance();
}

void RunningSpread::Erase(double value)
{
    auto &part = PartFor(parts, value);
    part.erase(part.find(value));
    --size;
    Balance();
}

void RunningSpread::Balance()
{
    // A change moves each cut by at most one place, so a few moves of a
    // value across a cut restore them all.
    const std::array<std::size_t, 3> cuts = Cuts(size);
    for (bool moved = true; moved;) {
        moved = false;
        std::size_t before = 0;
        for (std::size_t cut = 0; cut < cuts.size(); ++cut) {
            before += parts[cut].size();
            if (before > cuts[cut]) {
                parts[cut + 1].insert(parts[cut].extract(std::prev(parts[cut].end())));
                --before;
                moved = true;
            } else if (before < cuts[cut] && !parts[cut + 1].empty()) {
                parts[cut].insert(parts[cut + 1].extract(parts[cut + 1].begin()));
                ++before;
                moved = true;
            }
        }
    }
}

double RunningSpread::At(std::size_t index) const
{
    std::size_t first = 0;
    for (const auto &part : parts) {
        if (part.empty())
            continue;
        if (index == first)
            return *part.begin();
        if (index == first + part.size() - 1)
            return *part.rbegin();
        first += part.size();
    }
    return 0;
}

Spread RunningSpread::Get() const
{
    if (size == 0)
        return {};
    const double median = (At((size - 1) / 2) + At(size / 2)) / 2;
    return {At(0), median, At(size - 1), At(NearestRank(size, 0.05)), At(NearestRank(size, 0.95))};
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
