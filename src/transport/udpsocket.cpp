#include "udpsocket.h"

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Room for a flood of about 80,000 small datagrams while the consumer is busy;
// the kernel caps it at net.core.rmem_max.
constexpr int ReceiveBufferBytes = 4 << 20;

// Socket options that cannot fail on a fresh UDP socket on Linux; a kernel
// without them only costs the drop count and the kernel's arrival stamp.
void SetReceiveOptions(int descriptor)
{
    const int bufferBytes = ReceiveBufferBytes;
    setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    const int on = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);   // the drop counter with each datagram
    setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on); // the arrival time with each datagram
}

// A socket of `family` bound to its any-address on `port`, or -1 with errno set.
int BindAny(int family, std::uint16_t port)
{
    const int descriptor = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    SetReceiveOptions(descriptor);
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
    if (const int descriptor = BindAny(AF_INET6, port); descriptor >= 0)
        return std::unique_ptr<UdpSocket>(new UdpSocket(descriptor, true, BoundPort(descriptor)));
    if (const int descriptor = BindAny(AF_INET, port); descriptor >= 0)
        return std::unique_ptr<UdpSocket>(new UdpSocket(descriptor, false, BoundPort(descriptor)));
    error = errno;
    return nullptr;
}

UdpSocket::UdpSocket(int descriptor, bool dualStack, std::uint16_t localPort)
    : descriptor(descriptor), dualStack(dualStack), localPort(localPort)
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
