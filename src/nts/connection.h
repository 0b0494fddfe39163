#pragma once

#include "canceltoken.h"
#include "failure.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include <sys/socket.h>

// A non-blocking TCP connection whose every wait ends at a deadline or on a cancel.
namespace Nts {

using Deadline = std::chrono::steady_clock::time_point;

class Connection {
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    // Connects to `address` with `port`; the failure when it cannot.
    std::optional<KeyExchangeFailure> Open(const sockaddr_storage &address, socklen_t length, std::uint16_t port,
                                           Deadline deadline, const CancelToken &cancel);
    // Waits until the socket has `events` (POLLIN, POLLOUT); the failure on the deadline or a cancel.
    std::optional<KeyExchangeFailure> Wait(short events, Deadline deadline, const CancelToken &cancel) const;

    int Descriptor() const { return descriptor; }

private:
    int descriptor = -1;
};

} // namespace Nts
