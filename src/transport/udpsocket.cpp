#include "udpsocket.h"

#include <cerrno>

#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Room for a flood of about 80,000 small datagrams while the consumer is busy;
// the kernel caps it at net.core.rmem_max.
constexpr int ReceiveBufferBytes = 4 << 20;

// The kernel's software timestamps: the arrival time with each datagram, and
// the time each datagram left on the error queue, numbered by send and
// without a copy of the datagram (which needs no privilege).
constexpr int TimestampFlags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_TX_SOFTWARE
    | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;

// Socket options that cannot fail on a fresh UDP socket on Linux 4.0 and later;
// a kernel without timestamps only costs their precision. Whether it has them.
bool SetOptions(int descriptor)
{
    const int bufferBytes = ReceiveBufferBytes;
    setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    return setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPING, &TimestampFlags, sizeof TimestampFlags) == 0;
}

// A socket of `family` bound to its any-address on `port`, or -1 with errno set.
int BindAny(int family, std::uint16_t port)
{
    const int descriptor = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    int result = 0;
    if (family == AF_INET6) {
        const int off = 0;
        result = setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (result == 0) {
            sockaddr_in6 any{};
            any.sin6_family = AF_INET6;
            any.sin6_port = htons(port);
            any.sin6_addr = in6addr_any;
            result = bind(descriptor, reinterpret_cast<const sockaddr *>(&any), sizeof any);
        }
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        result = bind(descriptor, reinterpret_cast<const sockaddr *>(&any), sizeof any);
    }
    if (result != 0) {
        const int bindError = errno;
        close(descriptor);
        errno = bindError;
        return -1;
    }
    return descriptor;
}

std::uint16_t BoundPort(int descriptor)
{
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (getsockname(descriptor, reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return 0;
    return SocketAddress::FromSockaddr(reinterpret_cast<const sockaddr *>(&bound), length).Port();
}

// The kind of failure an errno from sendto stands for.
SendError SendErrorFor(int systemError)
{
    switch (systemError) {
    case ENETUNREACH:
    case EHOSTUNREACH:
        return SendError::NoRoute;
    case EACCES:
    case EPERM:
        return SendError::Refused;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EINVAL:
        return SendError::AddressUnavailable;
    case EMSGSIZE:
        return SendError::TooLarge;
    default:
        return SendError::Other;
    }
}
} // namespace

std::unique_ptr<UdpSocket> UdpSocket::Open(std::uint16_t port, int &error)
{
    // A failed dual-stack socket is closed, never bound again as IPv4: a fresh one avoids its state.
    bool dualStack = true;
    int descriptor = BindAny(AF_INET6, port);
    if (descriptor < 0) {
        dualStack = false;
        descriptor = BindAny(AF_INET, port);
    }
    if (descriptor < 0) {
        error = errno;
        return nullptr;
    }
    const bool timestamps = SetOptions(descriptor);
    return std::unique_ptr<UdpSocket>(new UdpSocket(descriptor, dualStack, timestamps, BoundPort(descriptor)));
}

UdpSocket::UdpSocket(int descriptor, bool dualStack, bool timestamps, std::uint16_t localPort)
    : descriptor(descriptor), dualStack(dualStack), timestamps(timestamps), localPort(localPort)
{
}

UdpSocket::~UdpSocket()
{
    close(descriptor);
}

std::optional<SendFailure> UdpSocket::SendTo(const SocketAddress &to, std::span<const std::uint8_t> payload)
{
    const SocketAddress::Raw target = to.ForSocket(dualStack);
    ssize_t sent = 0;
    do {
        sent = sendto(descriptor, payload.data(), payload.size(), MSG_NOSIGNAL, target.Address(), target.length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return SendFailure{SendErrorFor(errno), errno};
    return std::nullopt;
}
