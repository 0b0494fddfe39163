#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

// An IPv4 or IPv6 socket address as a value. An IPv4 address that arrives
// IPv4-mapped (::ffff:a.b.c.d, as a dual-stack socket reports it) is held as
// plain IPv4, so that one address has one form and compares equal to itself.
class SocketAddress {
public:
    SocketAddress() = default;
    static SocketAddress FromSockaddr(const sockaddr *address, socklen_t length);
    // A numeric host ("192.0.2.1", "::1", "fe80::1%lo") and a port; nothing for any other text.
    static std::optional<SocketAddress> FromText(std::string_view host, std::uint16_t port);

    // The same address on another port.
    SocketAddress WithPort(std::uint16_t port) const;

    // "127.0.0.1", "::1", "fe80::1%lo".
    std::string HostText() const;
    // With the port, IPv6 in brackets (RFC 5952 section 6): "127.0.0.1:123", "[::1]:123".
    std::string Text() const;
    std::uint16_t Port() const;
    bool IsIPv4() const;
    bool IsIPv6() const;
    bool IsUnspecified() const; // 0.0.0.0, ::

    // For sending: from a dual-stack socket IPv4 goes IPv4-mapped.
    struct Raw {
        sockaddr_storage storage{};
        socklen_t length = 0;
        const sockaddr *Address() const { return reinterpret_cast<const sockaddr *>(&storage); }
    };
    Raw ForSocket(bool dualStack) const;

    // Family, address, port and IPv6 scope.
    bool operator==(const SocketAddress &other) const;

private:
    Raw raw;
};
