#include "precise.h"

namespace {
constexpr std::int64_t NtpToUnixSeconds = 2208988800; // 1900-01-01 to 1970-01-01
constexpr std::uint64_t EraBoundary = 0x80000000;     // seconds below it are in era 1
constexpr std::uint64_t TwoTo32 = 0x100000000;

std::uint64_t ReadBe32(ByteView bytes)
{
    return std::uint64_t(bytes[0]) << 24 | std::uint64_t(bytes[1]) << 16
        | std::uint64_t(bytes[2]) << 8 | std::uint64_t(bytes[3]);
}
} // namespace

std::int64_t TimestampToUnixNs(ByteView data, std::size_t offset)
{
    std::uint64_t seconds = ReadBe32(data.subspan(offset, 4));
    const std::uint64_t fraction = ReadBe32(data.subspan(offset + 4, 4));
    if (seconds < EraBoundary)
        seconds += TwoTo32;
    // The fraction is 2^-32 s: to nanoseconds, rounded.
    const auto fractionNs = std::int64_t((fraction * 1'000'000'000 + TwoTo32 / 2) >> 32);
    return (std::int64_t(seconds) - NtpToUnixSeconds) * 1'000'000'000 + fractionNs;
}

PreciseComparison ComparePrecisely(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4)
{
    // Whole nanoseconds: nothing is lost to the size of the times.
    const std::int64_t roundTrip = t4 - t1;
    const std::int64_t twiceOffset = (t2 - t1) + (t3 - t4);
    const std::int64_t offset = twiceOffset >= 0 ? (twiceOffset + 1) / 2 : -((1 - twiceOffset) / 2);
    return {roundTrip, roundTrip - (t3 - t2), offset};
}
