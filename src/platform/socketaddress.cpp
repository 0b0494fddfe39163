#include "socketaddress.h"

#include <algorithm>
#include <charconv>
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

// An IPv4-mapped IPv6 address as plain IPv4.
SocketAddress::Raw Unmapped(const sockaddr_in6 &mapped)
{
    sockaddr_in plain{};
    plain.sin_family = AF_INET;
    plain.sin_port = mapped.sin6_port;
    std::memcpy(&plain.sin_addr, &mapped.sin6_addr.s6_addr[12], sizeof plain.sin_addr);
    return RawOf(plain);
}

// `value` in decimal at the end of `text`.
void AppendDecimal(std::string &text, unsigned value)
{
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}
} // namespace

SocketAddress SocketAddress::FromSockaddr(const sockaddr *address, socklen_t length)
{
    // Every stray datagram's sender comes through here: each form is copied once.
    SocketAddress result;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        result.raw = RawOf(*reinterpret_cast<const sockaddr_in *>(address));
    } else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto &ipv6 = *reinterpret_cast<const sockaddr_in6 *>(address);
        result.raw = IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr) ? Unmapped(ipv6) : RawOf(ipv6);
    }
    return result;
}

std::optional<SocketAddress> SocketAddress::FromText(std::string_view host, std::uint16_t port)
{
    const std::string text(host);
    // Dotted quads and IPv6 without a scope, as getaddrinfo would read them, for a fraction of its cost.
    sockaddr_in ipv4{};
    ipv4.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.c_str(), &ipv4.sin_addr) == 1)
        return FromSockaddr(reinterpret_cast<const sockaddr *>(&ipv4), sizeof ipv4).WithPort(port);
    sockaddr_in6 ipv6{};
    ipv6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, text.c_str(), &ipv6.sin6_addr) == 1)
        return FromSockaddr(reinterpret_cast<const sockaddr *>(&ipv6), sizeof ipv6).WithPort(port);
    // getaddrinfo with a numeric host also reads an IPv6 scope ("%lo", "%2") and inet_aton's forms.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0)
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
    if (IsIPv4()) {
        // Each stray datagram's sender is logged: digits without inet_ntop's sprintf.
        const auto *octets = reinterpret_cast<const unsigned char *>(&AsIPv4(raw.storage).sin_addr);
        std::string result;
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                result += '.';
            AppendDecimal(result, octets[i]);
        }
        return result;
    }
    if (!IsIPv6())
        return {};
    char text[INET6_ADDRSTRLEN] = {};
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
    text += ':';
    AppendDecimal(text, Port());
    return text;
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
