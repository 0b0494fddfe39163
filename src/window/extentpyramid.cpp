#include "extentpyramid.h"

#include <algorithm>

ExtentPyramid::ExtentPyramid()
    : levels(Levels)
{
}

void ExtentPyramid::PushBack(double value)
{
    const std::size_t at = dropped + values.size();
    values.push_back(value);
    for (std::size_t k = 0; k < Levels; ++k) {
        Level &level = levels[k];
        const std::size_t block = at >> (k + 1);
        if (level.blocks.empty())
            level.first = block;
        if (level.first + level.blocks.size() <= block) {
            level.blocks.push_back({value, value});
        } else {
            Extent &last = level.blocks.back();
            last.min = std::min(last.min, value);
            last.max = std::max(last.max, value);
        }
    }
}

void ExtentPyramid::PopFront()
{
    values.pop_front();
    ++dropped;
    for (std::size_t k = 0; k < Levels; ++k) {
        Level &level = levels[k];
        // A block goes with its last value.
        if (!level.blocks.empty() && (level.first + 1) << (k + 1) <= dropped) {
            level.blocks.pop_front();
            ++level.first;
        }
    }
}

Extent ExtentPyramid::Over(std::size_t from, std::size_t to) const
{
    Extent extent{values[from], values[from]};
    std::size_t at = dropped + from;
    const std::size_t end = dropped + to;
    while (at < end) {
        // The largest aligned block that starts here and ends inside the run.
        std::size_t k = 0;
        while (k < Levels && at % (std::size_t(2) << k) == 0 && at + (std::size_t(2) << k) <= end)
            ++k;
        if (k == 0) {
            const double value = values[at - dropped];
            extent = {std::min(extent.min, value), std::max(extent.max, value)};
            ++at;
            continue;
        }
        const Level &level = levels[k - 1];
        const Extent &block = level.blocks[(at >> k) - level.first];
        extent = {std::min(extent.min, block.min), std::max(extent.max, block.max)};
        at += std::size_t(1) << k;
    }
    return extent;
}
