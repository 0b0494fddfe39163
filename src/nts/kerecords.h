#pragma once

#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// NTS-KE records (RFC 8915 section 4): the client's request, the framing of
// the server's response in a TCP stream, and its reading into what the NTP
// exchange needs. Pure functions, no I/O.
namespace Nts {

// Record types; the high bit of the first 16-bit word is the critical bit.
enum class RecordType : std::uint16_t {
    EndOfMessage = 0,
    NextProtocol = 1,
    Error = 2,
    Warning = 3,
    AeadAlgorithm = 4,
    NewCookie = 5,
    NtpServer = 6,
    NtpPort = 7,
};

constexpr std::uint16_t ProtocolNtpv4 = 0;      // NTS Next Protocol id of NTPv4
constexpr std::uint16_t AeadAesSivCmac256 = 15; // AEAD_AES_SIV_CMAC_256 (RFC 5297)
constexpr std::size_t RecordHeaderSize = 4;     // critical bit and type, body length

// A hostile server must not make us buffer or keep without limit.
constexpr std::size_t MaxResponseSize = 65536;
constexpr std::size_t MaxCookies = 8;        // further cookies are ignored
constexpr std::size_t MaxCookieSize = 1024;  // one must fit into a request with its placeholders
constexpr std::size_t MaxServerNameSize = 255;

struct Record {
    bool critical = false;
    std::uint16_t type = 0;
    Bytes body;
};

Bytes EncodeRecord(const Record &record);

// Next Protocol NTPv4, AEAD_AES_SIV_CMAC_256 and End of Message, all critical.
Bytes BuildKeRequest();

// How much of a byte stream is one whole response, up to and with its End of Message.
struct Framing {
    enum class State {
        Incomplete, // more bytes are needed
        Complete,   // `length` bytes hold the response
        Oversized,  // no End of Message within MaxResponseSize
    };
    State state = State::Incomplete;
    std::size_t length = 0;
};
Framing FrameResponse(ByteView received);

// What a server's response negotiated. Server and port are absent when it
// named none: the key exchange's host and port 123 then serve NTP.
struct KeResponse {
    std::uint16_t nextProtocol = ProtocolNtpv4;
    std::uint16_t aead = AeadAesSivCmac256;
    std::vector<Bytes> cookies;
    std::optional<std::string> ntpServer;
    std::optional<std::uint16_t> ntpPort;
};

enum class ResponseFault {
    TruncatedRecord,       // a record runs past the end of the bytes
    MissingEndOfMessage,   // the bytes end between records
    DataAfterEndOfMessage,
    MalformedRecord,       // a known record with a body it cannot have
    DuplicateRecord,       // a record that may appear once appears again
    UnknownCriticalRecord,
    NoNextProtocol,
    ProtocolNotNtpv4,      // the server chose another protocol, or none
    AeadNotSupported,      // the server chose another AEAD, or none
    ServerError,           // an Error record; its code is in the failure
    ServerWarning,         // a Warning record: none is defined, so none is understood; its code is in the failure
    NoCookie,
};

struct ResponseFailure {
    ResponseFault fault = ResponseFault::MalformedRecord;
    std::uint16_t errorCode = 0; // for ServerError and ServerWarning
    std::uint16_t recordType = 0; // the offending record's type, where there is one
};

// Reads exactly one response, as FrameResponse delimits it.
std::variant<KeResponse, ResponseFailure> ParseKeResponse(ByteView response);

} // namespace Nts
