#pragma once

#include "failure.h"

#include <platform/socketaddress.h>

#include <variant>
#include <vector>

// Of the addresses a name stands for, those a socket can send to, in the
// resolver's order: IPv4 only unless the socket is `dualStack`. Unspecified
// addresses (0.0.0.0, ::) name no server and are left out. Nothing usable is
// a failure.
std::variant<std::vector<SocketAddress>, Failure> UsableAddresses(const std::vector<SocketAddress> &found,
                                                                  bool dualStack);
