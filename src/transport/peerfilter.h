#pragma once

#include <platform/socketaddress.h>

#include <optional>

// A filter in the kernel for a socket flooded past what its reader can take:
// a share of the datagrams is kept, chosen at random, and every one from the
// awaited peer, so that the socket's buffer keeps room for the reply. What the
// filter drops the kernel counts among the socket's drops (SO_MEMINFO), as it
// does those it had no room for. Plain POSIX; allocates nothing.
namespace PeerFilter {

// Replaces any filter the socket has; `keep` is the share kept, from 0 to 1.
// False, with errno set, when the kernel refused it.
bool Attach(int descriptor, const std::optional<SocketAddress> &awaited, double keep);
void Detach(int descriptor);

} // namespace PeerFilter
