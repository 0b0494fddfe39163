#pragma once

#include "canceltoken.h"
#include "failure.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include <platform/socketaddress.h>

// A non-blocking TCP connection whose every wait ends at a deadline or on a cancel.
namespace Nts {

using Deadline = std::chrono::steady_clock::time_point;

class Connection {
public:
    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    // Connects to `address` on `port`; the failure when it cannot.
    std::optional<KeyExchangeFailure> Open(const SocketAddress &address, std::uint16_t port, Deadline deadline,
                                           const CancelToken &cancel);
    // Waits until the socket has `events` (POLLIN, POLLOUT); the failure on the deadline or a cancel.
    std::optional<KeyExchangeFailure> Wait(short events, Deadline deadline, const CancelToken &cancel) const;

    int Descriptor() const { return descriptor; }

private:
    int descriptor = -1;
};

} // namespace Nts
