#include "ntptimestamp.h"

namespace {
constexpr std::int64_t TwoTo32 = std::int64_t(1) << 32;
constexpr std::int64_t NsPerSecond = 1'000'000'000;
} // namespace

NtpTimestamp NtpTimestamp::Read(ByteView data, std::size_t offset)
{
    return {std::uint32_t(ReadUInt32(data.subspan(offset, 4))),
            std::uint32_t(ReadUInt32(data.subspan(offset + 4, 4)))};
}

NtpTimestamp NtpTimestamp::FromUnixNs(std::int64_t unixNs)
{
    std::int64_t wholeSeconds = unixNs / NsPerSecond;
    std::int64_t nanoseconds = unixNs % NsPerSecond;
    if (nanoseconds < 0) {
        nanoseconds += NsPerSecond;
        --wholeSeconds;
    }
    // A 2^-32 s unit is about 0.23 ns, so rounding both ways gives the nanosecond back.
    const std::int64_t fraction = (nanoseconds * TwoTo32 + NsPerSecond / 2) / NsPerSecond;
    return {std::uint32_t(wholeSeconds + NtpToUnixSeconds), std::uint32_t(fraction)};
}

std::int64_t NtpTimestamp::SecondsSince1900() const
{
    const bool era1 = (seconds & 0x80000000u) == 0;
    return std::int64_t(seconds) + (era1 ? TwoTo32 : 0);
}

double NtpTimestamp::Base2000(double epochOffset) const
{
    return double(SecondsSince1900()) - epochOffset + double(fraction) / double(TwoTo32);
}

std::int64_t NtpTimestamp::UnixNs() const
{
    const std::int64_t fractionNs = (std::int64_t(fraction) * NsPerSecond + TwoTo32 / 2) >> 32;
    return (SecondsSince1900() - NtpToUnixSeconds) * NsPerSecond + fractionNs;
}
