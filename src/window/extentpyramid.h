#pragma once

#include <cstddef>
#include <deque>
#include <vector>

// The least and greatest of a run of values.
struct Extent {
    double min;
    double max;
};

// Values added at the back and dropped at the front, with the extent of any
// run of them in O(log n): above the values, levels of the extents of aligned
// blocks of 2, 4, 8, ... values, blocks counted from the first value ever
// added. Only whole blocks of values still held are read, as they lie inside
// a run: a block is made once its last value has come, and never when it
// holds a dropped value.
class ExtentPyramid {
public:
    ExtentPyramid();

    void PushBack(double value);
    void PopFront();

    std::size_t Size() const { return values.size(); }
    double operator[](std::size_t index) const { return values[index]; }
    // Of the values [from, to); the run must not be empty.
    Extent Over(std::size_t from, std::size_t to) const;

private:
    // Blocks of up to 2^Levels values: past that a run is read in a few of them.
    static constexpr std::size_t Levels = 16;

    struct Level {
        std::deque<Extent> blocks;
        std::size_t first = 0; // the number of the block at the front
    };

    // The block `number` of levels[level], which must be held.
    const Extent &BlockAt(std::size_t level, std::size_t number) const;

    std::deque<double> values;
    std::size_t dropped = 0; // the values ever dropped: the number of the front one
    std::vector<Level> levels; // levels[k] has blocks of 2^(k + 1) values
};
