#include "socketaddress.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace {
const sockaddr_in &AsIPv4(const sockaddr_storage &storage)
{
    return reinterpret_cast<const sockaddr_in &>(storage);
}

const sockaddr_in6 &AsIPv6(const sockaddr_storage &storage)
{
    return reinterpret_cast<const sockaddr_in6 &>(storage);
}

template <typename Address>
SocketAddress::Raw RawOf(const Address &address)
{
    SocketAddress::Raw raw;
    std::memcpy(&raw.storage, &address, sizeof address);
    raw.length = sizeof address;
    return raw;
}

// An IPv4-mapped IPv6 address as plain IPv4; anything else unchanged.
SocketAddress::Raw Unmapped(const SocketAddress::Raw &raw)
{
    if (raw.storage.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&AsIPv6(raw.storage).sin6_addr))
        return raw;
    const sockaddr_in6 &mapped = AsIPv6(raw.storage);
    sockaddr_in plain{};
    plain.sin_family = AF_INET;
    plain.sin_port = mapped.sin6_port;
    std::memcpy(&plain.sin_addr, &mapped.sin6_addr.s6_addr[12], sizeof plain.sin_addr);
    return RawOf(plain);
}
} // namespace

SocketAddress SocketAddress::FromSockaddr(const sockaddr *address, socklen_t length)
{
    Raw raw;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in)))
        raw = RawOf(*reinterpret_cast<const sockaddr_in *>(address));
    else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6)))
        raw = RawOf(*reinterpret_cast<const sockaddr_in6 *>(address));
    SocketAddress result;
    result.raw = Unmapped(raw);
    return result;
}

std::optional<SocketAddress> SocketAddress::FromText(std::string_view host, std::uint16_t port)
{
    // getaddrinfo with a numeric host also reads an IPv6 scope ("%lo", "%2").
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    const SocketAddress result = FromSockaddr(found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    return result.WithPort(port);
}

SocketAddress SocketAddress::WithPort(std::uint16_t port) const
{
    SocketAddress result = *this;
    if (IsIPv4())
        reinterpret_cast<sockaddr_in &>(result.raw.storage).sin_port = htons(port);
    else if (IsIPv6())
        reinterpret_cast<sockaddr_in6 &>(result.raw.storage).sin6_port = htons(port);
    return result;
}

std::string SocketAddress::HostText() const
{
    char text[INET6_ADDRSTRLEN] = {};
    if (IsIPv4()) {
        inet_ntop(AF_INET, &AsIPv4(raw.storage).sin_addr, text, sizeof text);
        return text;
    }
    if (!IsIPv6())
        return {};
    const sockaddr_in6 &address = AsIPv6(raw.storage);
    inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    std::string result = text;
    if (address.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        result += '%';
        result += if_indextoname(address.sin6_scope_id, name) ? name : std::to_string(address.sin6_scope_id);
    }
    return result;
}

std::string SocketAddress::Text() const
{
    std::string text;
    if (IsIPv6())
        text.append("[").append(HostText()).append("]");
    else
        text = HostText();
    return text.append(":").append(std::to_string(Port()));
}

std::uint16_t SocketAddress::Port() const
{
    if (IsIPv4())
        return ntohs(AsIPv4(raw.storage).sin_port);
    if (IsIPv6())
        return ntohs(AsIPv6(raw.storage).sin6_port);
    return 0;
}

bool SocketAddress::IsIPv4() const
{
    return raw.storage.ss_family == AF_INET;
}

bool SocketAddress::IsIPv6() const
{
    return raw.storage.ss_family == AF_INET6;
}

bool SocketAddress::IsUnspecified() const
{
    if (IsIPv4())
        return AsIPv4(raw.storage).sin_addr.s_addr == htonl(INADDR_ANY);
    return IsIPv6() && IN6_IS_ADDR_UNSPECIFIED(&AsIPv6(raw.storage).sin6_addr);
}

SocketAddress::Raw SocketAddress::ForSocket(bool dualStack) const
{
    if (!dualStack || !IsIPv4())
        return raw;
    const sockaddr_in &plain = AsIPv4(raw.storage);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = plain.sin_port;
    mapped.sin6_addr.s6_addr[10] = 0xff; // ::ffff:a.b.c.d
    mapped.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&mapped.sin6_addr.s6_addr[12], &plain.sin_addr, sizeof plain.sin_addr);
    return RawOf(mapped);
}

bool SocketAddress::operator==(const SocketAddress &other) const
{
    if (raw.storage.ss_family != other.raw.storage.ss_family)
        return false;
    if (IsIPv4()) {
        const sockaddr_in &a = AsIPv4(raw.storage);
        const sockaddr_in &b = AsIPv4(other.raw.storage);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (IsIPv6()) {
        const sockaddr_in6 &a = AsIPv6(raw.storage);
        const sockaddr_in6 &b = AsIPv6(other.raw.storage);
        return a.sin6_port == b.sin6_port && a.sin6_scope_id == b.sin6_scope_id
            && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return true; // both empty
}
