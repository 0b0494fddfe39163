#pragma once

#include <cstdint>
#include <string>

// Why a key exchange gave no keys.
namespace Nts {

enum class KeyExchangeFailureKind {
    CertificateUntrusted,    // unknown or self-signed issuer
    CertificateNameMismatch, // neither the host name nor the IP address the user gave
    CertificateExpired,
    CertificateNotYetValid,
    CertificateInvalid,      // any other verification error; OpenSSL's reason in the detail
    TrustFileUnreadable,     // the extra trust file could not be loaded
    Refused,
    NoRoute,
    Timeout,
    ConnectFailed,           // any other socket error; its text in the detail
    TlsFailed,               // the handshake failed otherwise: TLS 1.3 not agreed, a reset, ...
    NotNtske,                // ALPN "ntske/1" not agreed, or the response is not NTS-KE
    ServerError,             // an Error record
    ServerWarning,           // a Warning record
    Unsupported,             // the server offered neither NTPv4 nor AEAD_AES_SIV_CMAC_256
    NoCookie,
    NoResources,             // descriptors, memory or a thread ran out; the system's words in the detail
    Cancelled,
};

struct KeyExchangeFailure {
    KeyExchangeFailureKind kind = KeyExchangeFailureKind::TlsFailed;
    std::string detail;                // OpenSSL's, the system's or reasons.h's words, shown in [brackets]; may be empty
    std::uint16_t serverErrorCode = 0; // for ServerError and ServerWarning
};

} // namespace Nts
