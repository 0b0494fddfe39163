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
    // A block is made when its last value comes, from its two halves: a run
    // reads whole blocks only, and so a value costs one block on average
    // rather than one in every level.
    for (std::size_t k = 0; k < Levels; ++k) {
        const std::size_t length = std::size_t(2) << k;
        // No block of this level ends here, or it holds a dropped value and
        // will never be read: nor will those above, which hold it.
        if ((at + 1) % length != 0 || at + 1 - length < dropped)
            return;
        const std::size_t start = at + 1 - length;
        const Extent low = k == 0 ? Extent{values[start - dropped], values[start - dropped]}
                                  : BlockAt(k - 1, start >> k);
        const Extent high = k == 0 ? Extent{value, value} : BlockAt(k - 1, (start >> k) + 1);
        Level &level = levels[k];
        if (level.blocks.empty())
            level.first = start >> (k + 1);
        level.blocks.push_back({std::min(low.min, high.min), std::max(low.max, high.max)});
    }
}

const Extent &ExtentPyramid::BlockAt(std::size_t level, std::size_t number) const
{
    const Level &blocks = levels[level];
    return blocks.blocks[number - blocks.first];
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
        const Extent &block = BlockAt(k - 1, at >> k);
        extent = {std::min(extent.min, block.min), std::max(extent.max, block.max)};
        at += std::size_t(1) << k;
    }
    return extent;
}
