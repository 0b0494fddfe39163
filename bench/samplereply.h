#pragma once

#include <exchange/bytes.h>
#include <exchange/state.h>

#include <platform/clock.h>

#include <cstdint>

// A request that has gone out and the 48-byte reply a stratum 2 server would
// send to it, stamped with the current time, for the benchmarks.
struct SampleExchange {
    ExchangeState state;
    Peer from;
    ByteString reply;
    std::uint32_t receiveTick = 0;
    SYSTEMTIME receiveTime{};
};

SampleExchange MakeSampleExchange();
