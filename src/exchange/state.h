#pragma once

#include <optional>
#include <string>

// A UDP peer as the endpoint writes it: address text and decimal port text.
struct Peer {
    std::string host;
    std::string port;
    bool operator==(const Peer &) const = default;
};

// What the window keeps of the exchange between events.
struct ExchangeState {
    double EpochOffset = 0; // set once at start-up
    double SentTick = 0;    // token of the latest request, 0 before the first
    // Where the latest request went; empty before the first send and after a
    // failed one, when no datagram can be the reply.
    std::optional<Peer> RequestPeer;
};
