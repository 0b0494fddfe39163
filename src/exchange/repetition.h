#pragma once

#include "reply.h"

#include <platform/socketaddress.h>

#include <string>

// What whoever repeats requests to a server owes it. A single press by a
// person is not a poll and is always sent; repetition is.

// RFC 4330 section 10: a client must not poll a server more often than this.
inline constexpr double PublicMinimumIntervalSeconds = 15;

// What a server's Kiss-o'-Death asks of repetition (RFC 5905 section 7.4).
enum class ServerDemand {
    None,
    Stop,     // DENY or RSTR: send this server nothing more
    SlowDown, // RATE: send less often
};

ServerDemand DemandOf(const Reply &reply);

// "★サーバーから送信停止を求められたため、以後の要求を中止します。(KoDコード = DENY)"
std::string StopLine(const std::string &kissCode);
// "★サーバーから送信間隔を広げるよう求められたため、間隔をN秒にします。"
std::string SlowDownLine(double seconds);
// The interval after a RATE: doubled, and at least a second, since doubling nothing would ask again at once.
double SlowedIntervalSeconds(double seconds);

// Why `seconds` between repeated requests is too short for `host` at
// `address`, a server outside one's own network.
std::string TooFrequentText(double seconds, const std::string &host, const SocketAddress &address);

// Loopback and the private ranges (10/8, 172.16/12, 192.168/16, fc00::/7):
// servers of one's own, which may be asked as often as their owner likes.
bool IsLocalAddress(const SocketAddress &address);
