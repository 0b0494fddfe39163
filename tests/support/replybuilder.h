#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Servers' replies for tests, written here rather than with the code under
// test: the request's transmit timestamp echoed as originate, the header and
// the server's receive (T2) and transmit (T3) times as the test gives them.
namespace ReplyBuilder {

using Bytes = std::vector<std::uint8_t>;

// SNTP seconds of 1970-01-01 and of the base-2000 origin (1999-12-31 15:00:00 UTC).
inline constexpr std::int64_t UnixInSntpSeconds = 2208988800;
inline constexpr std::int64_t Base2000InSntpSeconds = 3155641200;

// A server time: SNTP seconds (1900 on, era 0) and a 2^-32 s fraction.
struct ServerTime {
    std::int64_t sntpSeconds;
    std::uint32_t fraction = 0;

    static ServerTime Base2000(std::int64_t seconds, std::uint32_t fraction = 0)
    {
        return {seconds + Base2000InSntpSeconds, fraction};
    }
    // Rounded down to the 2^-32 s below.
    static ServerTime UnixNs(std::int64_t ns)
    {
        const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0);
        const std::int64_t rest = ns - seconds * 1'000'000'000;
        return {seconds + UnixInSntpSeconds, std::uint32_t((rest << 32) / 1'000'000'000)};
    }
};

// LI 0, version 3, mode 4; stratum 2; poll 2^10; precision 2^-20; zero root
// delay and dispersion; reference address 192.168.0.1.
inline Bytes DefaultHeader()
{
    return {0x1C, 0x02, 0x0A, 0xEC, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xA8, 0x00, 0x01};
}

inline void PutUInt32(Bytes &data, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data.at(offset + std::size_t(i)) = std::uint8_t(value >> (24 - 8 * i));
}

// Only times between 1968 and 2036 (era 0, top bit set) are written this way.
inline void PutTimestamp(Bytes &data, std::size_t offset, ServerTime time)
{
    if (time.sntpSeconds < 0x80000000LL || time.sntpSeconds > 0xFFFFFFFFLL)
        throw std::out_of_range("server time outside era 0");
    PutUInt32(data, offset, std::uint32_t(time.sntpSeconds));
    PutUInt32(data, offset + 4, time.fraction);
}

// The reply to `request` (at least 48 bytes); `extra` bytes follow the 48-byte message.
inline Bytes MakeReply(const Bytes &request, ServerTime received, ServerTime transmitted,
                       const Bytes &header = DefaultHeader(), const Bytes &extra = {})
{
    Bytes reply(48 + extra.size(), 0);
    std::copy(header.begin(), header.begin() + 16, reply.begin());
    std::copy(request.begin() + 40, request.begin() + 48, reply.begin() + 24);
    PutTimestamp(reply, 32, received);
    PutTimestamp(reply, 40, transmitted);
    std::copy(extra.begin(), extra.end(), reply.begin() + 48);
    return reply;
}

inline QByteArray MakeReply(const QByteArray &request, ServerTime received, ServerTime transmitted,
                            const QByteArray &header)
{
    const Bytes reply = MakeReply(Bytes(request.begin(), request.end()), received, transmitted,
                                  Bytes(header.begin(), header.end()));
    return QByteArray(reinterpret_cast<const char *>(reply.data()), qsizetype(reply.size()));
}

} // namespace ReplyBuilder
