#pragma once

#include <string>
#include <string_view>

// Why a lookup or a send failed; the texts the user reads are made here, in Japanese.
enum class FailureKind {
    InvalidInput,        // the host or port as typed cannot be used; the description says why
    NameNotFound,        // the resolver knows no such name
    ResolverUnreachable, // the resolver did not answer
    ResolverFailed,      // the resolver answered that it could not resolve the name (SERVFAIL)
    LookupTimedOut,      // no answer within the reply timeout; `detail` has the timeout's seconds
    NoUsableAddress,     // the name has addresses, none of a family the socket can reach
    UnspecifiedAddress,  // 0.0.0.0 or ::, which name no server
    NoRoute,             // no route to the address
    SendRefused,         // the system refused the datagram
    AddressUnavailable,  // the address cannot be sent to from here
    NotOpen,             // the endpoint is not open
    OtherLookupError,    // a lookup failed otherwise; `detail` has the system's own text
    OtherSendError,      // a send failed otherwise; `detail` has the system's own text
};

struct Failure {
    FailureKind kind;
    std::string detail; // the system's text, shown only for the Other… kinds
};

// The description logged after "Command1Err:" for a failure reaching `host`.
std::string FailureText(const std::string &host, const Failure &failure);

// A stable code for scripts, such as "not_found" or "no_route".
std::string FailureCode(FailureKind kind);
// Whether a failure's code is one of the host not turning into an address,
// before anything was sent.
bool IsLookupFailureCode(std::string_view code);

// The line for a socket error the endpoint reports: "Udp1_WsError:" then the
// description and its number in parentheses.
std::string WsErrorLine(int number, const std::string &description);
