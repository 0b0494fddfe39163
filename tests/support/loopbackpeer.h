#pragma once

#include <platform/socketaddress.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A plain socket on a loopback address: the other end of an exchange with
// the socket under test, without Qt or the code under test in between.
class LoopbackPeer {
public:
    // Waits this long for a datagram on loopback before calling it lost.
    static constexpr int ReceiveWaitMs = 5000;

    explicit LoopbackPeer(const char *host)
    {
        const std::optional<SocketAddress> local = SocketAddress::FromText(host, 0);
        const SocketAddress::Raw raw = local ? local->ForSocket(false) : SocketAddress::Raw{};
        descriptor = local ? socket(raw.storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
        if (descriptor >= 0 && bind(descriptor, raw.Address(), raw.length) == 0) {
            sockaddr_storage bound{};
            socklen_t length = sizeof bound;
            getsockname(descriptor, reinterpret_cast<sockaddr *>(&bound), &length);
            address = SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&bound), length);
        }
    }
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;
    ~LoopbackPeer()
    {
        if (descriptor >= 0)
            close(descriptor);
    }

    bool Usable() const { return address.IsIPv4() || address.IsIPv6(); }

    bool SendTo(const SocketAddress &to, const std::vector<std::uint8_t> &payload) const
    {
        const SocketAddress::Raw raw = to.ForSocket(false);
        return sendto(descriptor, payload.data(), payload.size(), 0, raw.Address(), raw.length)
            == ssize_t(payload.size());
    }

    std::optional<std::vector<std::uint8_t>> Receive() const { return ReceiveOn(descriptor, nullptr); }

    // One datagram on `descriptor` within the wait, and who sent it.
    static std::optional<std::vector<std::uint8_t>> ReceiveOn(int descriptor, SocketAddress *sender)
    {
        pollfd readable{descriptor, POLLIN, 0};
        if (poll(&readable, 1, ReceiveWaitMs) != 1)
            return std::nullopt;
        std::vector<std::uint8_t> payload(65536);
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(descriptor, payload.data(), payload.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr *>(&from), &length);
        if (got < 0)
            return std::nullopt;
        payload.resize(std::size_t(got));
        if (sender)
            *sender = SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&from), length);
        return payload;
    }

    SocketAddress address;

private:
    int descriptor = -1;
};

// An IPv6-only socket on [::]:P, for a free P: a dual-stack bind of P then
// fails with EADDRINUSE while 0.0.0.0:P stays free for an IPv4 socket.
class DualStackBlocker {
public:
    DualStackBlocker()
    {
        descriptor = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        socklen_t length = sizeof any;
        if (descriptor >= 0 && setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0
            && bind(descriptor, reinterpret_cast<const sockaddr *>(&any), sizeof any) == 0
            && getsockname(descriptor, reinterpret_cast<sockaddr *>(&any), &length) == 0)
            port = ntohs(any.sin6_port);
    }
    DualStackBlocker(const DualStackBlocker &) = delete;
    DualStackBlocker &operator=(const DualStackBlocker &) = delete;
    ~DualStackBlocker()
    {
        if (descriptor >= 0)
            close(descriptor);
    }

    // 0 where the machine has no IPv6.
    std::uint16_t Port() const { return port; }

private:
    int descriptor = -1;
    std::uint16_t port = 0;
};
