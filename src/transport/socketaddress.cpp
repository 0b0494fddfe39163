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

bool IsMapped(const SocketAddress &address)
{
    return address.storage.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&AsIPv6(address.storage).sin6_addr);
}

SocketAddress FromIPv4(const sockaddr_in &address)
{
    return SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&address), sizeof address);
}

SocketAddress FromIPv6(const sockaddr_in6 &address)
{
    return SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&address), sizeof address);
}
} // namespace

SocketAddress SocketAddress::FromSockaddr(const sockaddr *address, socklen_t length)
{
    SocketAddress result;
    result.length = std::min<socklen_t>(length, sizeof result.storage);
    std::memcpy(&result.storage, address, result.length);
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
    SocketAddress result = FromSockaddr(found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (result.storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in &>(result.storage).sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6 &>(result.storage).sin6_port = htons(port);
    return result;
}

std::string SocketAddress::HostText() const
{
    const SocketAddress plain = Unmapped();
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 1] = {};
    if (plain.storage.ss_family == AF_INET) {
        inet_ntop(AF_INET, &AsIPv4(plain.storage).sin_addr, text, sizeof text);
        return text;
    }
    if (plain.storage.ss_family != AF_INET6)
        return {};
    const sockaddr_in6 &address = AsIPv6(plain.storage);
    inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    std::string result = text;
    if (address.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        result += '%';
        result += if_indextoname(address.sin6_scope_id, name) ? name : std::to_string(address.sin6_scope_id);
    }
    return result;
}

std::uint16_t SocketAddress::Port() const
{
    if (storage.ss_family == AF_INET)
        return ntohs(AsIPv4(storage).sin_port);
    if (storage.ss_family == AF_INET6)
        return ntohs(AsIPv6(storage).sin6_port);
    return 0;
}

bool SocketAddress::IsIPv4() const
{
    return storage.ss_family == AF_INET || IsMapped(*this);
}

bool SocketAddress::IsUnspecified() const
{
    const SocketAddress plain = Unmapped();
    if (plain.storage.ss_family == AF_INET)
        return AsIPv4(plain.storage).sin_addr.s_addr == htonl(INADDR_ANY);
    return plain.storage.ss_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&AsIPv6(plain.storage).sin6_addr);
}

SocketAddress SocketAddress::ToIPv6Mapped() const
{
    if (storage.ss_family != AF_INET)
        return *this;
    const sockaddr_in &plain = AsIPv4(storage);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = plain.sin_port;
    mapped.sin6_addr.s6_addr[10] = 0xff; // ::ffff:a.b.c.d
    mapped.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&mapped.sin6_addr.s6_addr[12], &plain.sin_addr, sizeof plain.sin_addr);
    return FromIPv6(mapped);
}

SocketAddress SocketAddress::Unmapped() const
{
    if (!IsMapped(*this))
        return *this;
    const sockaddr_in6 &mapped = AsIPv6(storage);
    sockaddr_in plain{};
    plain.sin_family = AF_INET;
    plain.sin_port = mapped.sin6_port;
    std::memcpy(&plain.sin_addr, &mapped.sin6_addr.s6_addr[12], sizeof plain.sin_addr);
    return FromIPv4(plain);
}
