#pragma once

#include "bytes.h"
#include "state.h"

#include <cstdint>

// The request of a check, carrying `tickToken`, which is recorded as the
// latest token. Nothing is outstanding until the request has gone out and
// the caller has recorded where it went in `state.RequestPeer`.
ByteString BeginCheck(ExchangeState &state, bool version3, std::uint32_t tickToken);
