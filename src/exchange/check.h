#pragma once

#include "bytes.h"
#include "logsink.h"
#include "state.h"

#include <cstdint>

// The exchange's part of a press of the Check button, up to the send: logs
// "Udp1.Send...", builds the request carrying `tickToken` and records that
// token as the latest. The caller sends the request and, once it has gone
// out, records where it went in `state.RequestPeer`.
ByteString BeginCheck(ExchangeState &state, bool version3, std::uint32_t tickToken,
                      const LogSink &AddLog);
