#include "addresschoice.h"

std::variant<std::vector<SocketAddress>, Failure> UsableAddresses(const std::vector<SocketAddress> &found,
                                                                  bool dualStack, AddressFamily family)
{
    std::vector<SocketAddress> usable;
    bool onlyUnspecified = !found.empty();
    for (const SocketAddress &address : found) {
        if (address.IsUnspecified())
            continue;
        onlyUnspecified = false;
        const bool reachable = dualStack || address.IsIPv4();
        const bool allowed = family == AddressFamily::Any || (family == AddressFamily::IPv4) == address.IsIPv4();
        if (reachable && allowed)
            usable.push_back(address);
    }
    if (!usable.empty())
        return usable;
    return Failure{onlyUnspecified ? FailureKind::UnspecifiedAddress : FailureKind::NoUsableAddress, {}};
}
