#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>

// Seconds from 1900-01-01 to 1970-01-01, the NTP and Unix origins.
inline constexpr std::int64_t NtpToUnixSeconds = 2208988800;

// An NTP timestamp as it travels: seconds since 1900 in a 32-bit era, and a
// fraction of a second in units of 2^-32 s. It has two views: base-2000
// seconds for the log and Unix nanoseconds for the precise figures.
struct NtpTimestamp {
    std::uint32_t seconds = 0;
    std::uint32_t fraction = 0;

    // The 8 bytes at `offset` of `data`, big-endian.
    static NtpTimestamp Read(ByteView data, std::size_t offset);
    // The nearest timestamp to a Unix time; UnixNs() gives it back exactly.
    static NtpTimestamp FromUnixNs(std::int64_t unixNs);

    // RFC 4330 section 5: a zero timestamp was never set.
    bool IsZero() const { return seconds == 0 && fraction == 0; }

    // Seconds minus `epochOffset` plus the fraction, as a double.
    double Base2000(double epochOffset) const;
    // To the nearest nanosecond.
    std::int64_t UnixNs() const;

    bool operator==(const NtpTimestamp &) const = default;

private:
    // Seconds since 1900-01-01 across eras: RFC 4330 section 3 reads seconds
    // with the top bit clear as era 1, from 2036-02-07 06:28:16 UTC on.
    std::int64_t SecondsSince1900() const;
};
