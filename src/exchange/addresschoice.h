#pragma once

#include "failure.h"

#include <platform/socketaddress.h>

#include <variant>
#include <vector>

// Which addresses the user allows: any, or one family only.
enum class AddressFamily { Any, IPv4, IPv6 };

// Of the addresses a name stands for, those a socket can send to, in the
// resolver's order: IPv4 only unless the socket is `dualStack`, and of
// `family` only. Unspecified addresses (0.0.0.0, ::) name no server and are
// left out. Nothing usable is a failure.
std::variant<std::vector<SocketAddress>, Failure> UsableAddresses(const std::vector<SocketAddress> &found,
                                                                  bool dualStack,
                                                                  AddressFamily family = AddressFamily::Any);
