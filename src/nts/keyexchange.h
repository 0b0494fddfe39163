#pragma once

#include "bytes.h"
#include "canceltoken.h"
#include "failure.h"
#include "keys.h"
#include "peertext.h"

#include <platform/socketaddress.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// The NTS-KE client (RFC 8915 section 4): TLS 1.3 with ALPN "ntske/1" to
// the server's key-exchange port, blocking until done, the deadline or a
// cancel. Call it off the user interface's thread (KeyExchangeJob does).
namespace Nts {

constexpr std::uint16_t DefaultKePort = 4460;
constexpr std::uint16_t DefaultNtpPort = 123;
constexpr int DefaultKeDeadlineMs = 5000;

struct KeyExchangeRequest {
    std::string host;                // as the user gave it: the TLS server name and what the certificate must name
    SocketAddress address;           // where `host` was resolved to; its port is not used
    std::uint16_t port = DefaultKePort;
    std::string extraTrustFile;      // a PEM certificate or CA trusted beside the system's store; empty for none
    int deadlineMs = DefaultKeDeadlineMs;
};

// The server's certificate as the handshake showed it.
struct CertificateSummary {
    PeerText subjectCommonName;
    PeerText issuerCommonName;
    std::int64_t notAfter = 0; // Unix seconds
};

struct KeyExchangeResult {
    SessionKeys keys;
    std::vector<Bytes> cookies;
    std::uint16_t aead = 0;
    std::string ntpServer;   // the server's NTPv4 Server record, else the request's host
    std::uint16_t ntpPort = DefaultNtpPort;
    std::string tlsVersion;  // "TLSv1.3"
    std::int64_t elapsedMs = 0;
    CertificateSummary certificate;
};

using KeyExchangeOutcome = std::variant<KeyExchangeResult, KeyExchangeFailure>;

KeyExchangeOutcome RunKeyExchange(const KeyExchangeRequest &request, const CancelToken &cancel);

} // namespace Nts
