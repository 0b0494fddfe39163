#include "repetition.h"

#include <platform/textformat.h>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {
// What a RATE makes of an interval of nothing.
constexpr double MinimumSlowedIntervalSeconds = 1;
} // namespace

ServerDemand DemandOf(const Reply &reply)
{
    if (!reply.kissCode)
        return ServerDemand::None;
    if (*reply.kissCode == "DENY" || *reply.kissCode == "RSTR")
        return ServerDemand::Stop;
    if (*reply.kissCode == "RATE")
        return ServerDemand::SlowDown;
    return ServerDemand::None;
}

std::string StopLine(const std::string &kissCode)
{
    return "★サーバーから送信停止を求められたため、以後の要求を中止します。(KoDコード = " + kissCode + ")";
}

std::string SlowDownLine(double seconds)
{
    return "★サーバーから送信間隔を広げるよう求められたため、間隔を" + FormatGeneralNumber(seconds) + "秒にします。";
}

double SlowedIntervalSeconds(double seconds)
{
    return std::max(seconds * 2, MinimumSlowedIntervalSeconds);
}

std::string TooFrequentText(double seconds, const std::string &host, const SocketAddress &address)
{
    return "間隔" + FormatGeneralNumber(seconds) + "秒は短すぎます: " + host + " (" + address.HostText()
        + ") は自分のネットワークの外のサーバーなので、繰り返す要求は" + FormatGeneralNumber(PublicMinimumIntervalSeconds)
        + "秒以上あけてください (-i " + FormatGeneralNumber(PublicMinimumIntervalSeconds) + ")";
}

bool IsLocalAddress(const SocketAddress &address)
{
    const SocketAddress::Raw raw = address.ForSocket(false);
    if (address.IsIPv4()) {
        const std::uint32_t host = ntohl(reinterpret_cast<const sockaddr_in &>(raw.storage).sin_addr.s_addr);
        const auto within = [host](std::uint32_t network, int bits) {
            return (host >> (32 - bits)) == (network >> (32 - bits));
        };
        return within(0x7F000000, 8) || within(0x0A000000, 8) || within(0xAC100000, 12) || within(0xC0A80000, 16);
    }
    if (address.IsIPv6()) {
        const in6_addr &host = reinterpret_cast<const sockaddr_in6 &>(raw.storage).sin6_addr;
        const bool uniqueLocal = (host.s6_addr[0] & 0xFE) == 0xFC; // fc00::/7
        return IN6_IS_ADDR_LOOPBACK(&host) || uniqueLocal;
    }
    return false;
}
