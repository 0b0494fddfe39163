#pragma once

#include <exchange/bytes.h>
#include <exchange/instant.h>
#include <exchange/request.h>

#include <platform/socketaddress.h>

#include <optional>

// A request that has gone out and the 48-byte reply a stratum 2 server would
// send to it, stamped with the current time, for the benchmarks.
struct SampleExchange {
    std::optional<Request> request;
    SocketAddress from;
    ByteString reply;
    Instant arrival;
};

SampleExchange MakeSampleExchange();
