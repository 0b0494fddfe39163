#include "samples.h"

#include <platform/textformat.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

SampleList::SampleList(std::size_t capacity)
    : capacity(capacity)
{
    if (capacity == 0)
        throw std::invalid_argument("a sample list must hold at least one sample");
}

void SampleList::Add(const Sample &sample)
{
    if (samples.size() == capacity)
        samples.pop_front();
    samples.push_back(sample);
    ++added;
}

namespace {
// Reorders `values` (not empty); linear time rather than a full sort, as the
// figures are redrawn while checks arrive.
Spread SpreadOf(std::vector<double> &values)
{
    const auto [least, greatest] = std::minmax_element(values.begin(), values.end());
    Spread spread{*least, 0, *greatest};
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        spread.median = upper;
    } else {
        // After nth_element the lower middle value is the largest of those before it.
        const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(middle));
        spread.median = (lower + upper) / 2;
    }
    return spread;
}

std::string SpreadText(const Spread &spread)
{
    return "最小 " + FormatPattern(spread.min, "0.0###") + " / 中央値 " +
           FormatPattern(spread.median, "0.0###") + " / 最大 " +
           FormatPattern(spread.max, "0.0###") + " 秒";
}
} // namespace

SampleStatistics ComputeStatistics(const SampleList &samples)
{
    SampleStatistics statistics;
    statistics.n = samples.Size();
    if (samples.Empty())
        return statistics;
    std::vector<double> offsets;
    std::vector<double> roundTrips;
    offsets.reserve(samples.Size());
    roundTrips.reserve(samples.Size());
    for (const Sample &sample : samples) {
        offsets.push_back(sample.offset);
        roundTrips.push_back(sample.roundTrip);
    }
    statistics.offset = SpreadOf(offsets);
    statistics.roundTrip = SpreadOf(roundTrips);
    return statistics;
}

std::string StatisticsText(const SampleStatistics &statistics)
{
    if (statistics.n == 0)
        return "サンプルはまだありません";
    return "n = " + std::to_string(statistics.n) + "  オフセット: " + SpreadText(statistics.offset) +
           "  往復: " + SpreadText(statistics.roundTrip);
}
