#include "connection.h"

#include "reasons.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace Nts {

namespace {
KeyExchangeFailure SocketFailure(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return {KeyExchangeFailureKind::Refused, {}};
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
        return {KeyExchangeFailureKind::NoRoute, {}};
    case ETIMEDOUT:
        return {KeyExchangeFailureKind::Timeout, {}};
    case ECONNRESET:
        // Taken and cut off before a word of TLS: as if during the handshake, where it usually lands.
        return {KeyExchangeFailureKind::TlsFailed, ClosedDetail()};
    }
    return {KeyExchangeFailureKind::ConnectFailed, std::strerror(error)};
}
} // namespace

Connection::~Connection()
{
    if (descriptor >= 0)
        close(descriptor);
}

std::optional<KeyExchangeFailure> Connection::Open(const SocketAddress &address, std::uint16_t port,
                                                   Deadline deadline, const CancelToken &cancel)
{
    const SocketAddress::Raw to = address.WithPort(port).ForSocket(false);
    descriptor = socket(to.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return SocketFailure(errno);
    // The request follows the handshake's last flight at once; Nagle would
    // hold it back until the server's delayed ACK, some 40 ms.
    const int noDelay = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (connect(descriptor, to.Address(), to.length) == 0)
        return std::nullopt;
    if (errno != EINPROGRESS)
        return SocketFailure(errno);
    if (auto failure = Wait(POLLOUT, deadline, cancel))
        return failure;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0)
        return SocketFailure(error);
    return std::nullopt;
}

std::optional<KeyExchangeFailure> Connection::Wait(short events, Deadline deadline, const CancelToken &cancel) const
{
    while (true) {
        if (cancel.IsCancelled())
            return KeyExchangeFailure{KeyExchangeFailureKind::Cancelled, {}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return KeyExchangeFailure{KeyExchangeFailureKind::Timeout, {}};
        pollfd watched[] = {{descriptor, events, 0}, {cancel.Descriptor(), POLLIN, 0}};
        const int ready = poll(watched, 2, int(left.count()));
        if (ready < 0 && errno != EINTR)
            return SocketFailure(errno);
        // An error or hang-up is left for the next read or write to report.
        if (ready > 0 && watched[0].revents != 0 && !cancel.IsCancelled())
            return std::nullopt;
    }
}

} // namespace Nts
