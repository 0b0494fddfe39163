#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

// An IPv4 or IPv6 socket address (sockaddr_storage + length).
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    static SocketAddress FromSockaddr(const sockaddr *address, socklen_t length);
    // A numeric host ("192.0.2.1", "::1", "fe80::1%lo") and a port; nothing for any other text.
    static std::optional<SocketAddress> FromText(std::string_view host, std::uint16_t port);

    // "127.0.0.1" (also for an IPv4-mapped IPv6 address: never "::ffff:..."), "::1", "fe80::1%lo".
    std::string HostText() const;
    std::uint16_t Port() const;
    bool IsIPv4() const;                // plain IPv4 or IPv4-mapped
    bool IsUnspecified() const;         // 0.0.0.0, ::, ::ffff:0.0.0.0
    SocketAddress ToIPv6Mapped() const; // for sending from a dual-stack socket; IPv6 unchanged
    SocketAddress Unmapped() const;     // an IPv4-mapped address as plain IPv4; others unchanged
};
