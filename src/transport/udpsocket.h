#pragma once

#include <platform/socketaddress.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

// Why a send failed, as kinds the caller can turn into its own texts.
enum class SendError { NoRoute, Refused, AddressUnavailable, TooLarge, Other };
struct SendFailure {
    SendError kind;
    int systemError; // errno
};

// A non-blocking UDP socket bound to every local address on one port, IPv4 and
// IPv6 at once where the machine allows it. Reading is left to a DatagramReader
// on Descriptor(); the socket must outlive that reader.
class UdpSocket {
public:
    // Binds any local address on `port` (0: any free port). Dual-stack first (AF_INET6, IPV6_V6ONLY off);
    // when that socket cannot be made or bound, a fresh AF_INET socket. Asks for a 4 MB receive buffer
    // and the kernel's software receive and transmit timestamps (SO_TIMESTAMPING, transmit stamps
    // numbered by send from 0). Returns nullptr with errno in `error` when neither works.
    static std::unique_ptr<UdpSocket> Open(std::uint16_t port, int &error);

    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;
    ~UdpSocket();

    int Descriptor() const { return descriptor; }
    bool DualStack() const { return dualStack; } // false: IPv4 only
    // Whether the kernel stamps arrivals and sends (the stamps come with datagrams and on the error queue).
    bool Timestamps() const { return timestamps; }
    std::uint16_t LocalPort() const { return localPort; }

    // One datagram to `to` (IPv4 addresses are mapped for a dual-stack socket). Synchronous; never blocks:
    // a full send buffer is a failure of kind Other (EAGAIN).
    std::optional<SendFailure> SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload);

private:
    UdpSocket(int descriptor, bool dualStack, bool timestamps, std::uint16_t localPort);

    int descriptor = -1;
    bool dualStack = false;
    bool timestamps = false;
    std::uint16_t localPort = 0;
};
