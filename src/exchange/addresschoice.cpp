#include "addresschoice.h"

std::variant<std::vector<SocketAddress>, Failure> UsableAddresses(const std::vector<SocketAddress> &found,
                                                                  bool dualStack)
{
    std::vector<SocketAddress> usable;
    bool onlyUnspecified = !found.empty();
    for (const SocketAddress &address : found) {
        if (address.IsUnspecified())
            continue;
        onlyUnspecified = false;
        if (dualStack || address.IsIPv4())
            usable.push_back(address);
    }
    if (!usable.empty())
        return usable;
    return Failure{onlyUnspecified ? FailureKind::UnspecifiedAddress : FailureKind::NoUsableAddress, {}};
}
