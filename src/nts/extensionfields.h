#pragma once

#include "aead.h"
#include "bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// The NTS extension fields of an NTPv4 message (RFC 8915 section 5, with
// RFC 7822's layout): building a client request, checking a server's reply.
// Pure functions; the caller supplies the random bytes.
namespace Nts {

enum class FieldType : std::uint16_t {
    UniqueIdentifier = 0x0104,
    Cookie = 0x0204,
    CookiePlaceholder = 0x0304,
    Authenticator = 0x0404, // NTS Authenticator and Encrypted Extension Fields
};

constexpr std::size_t NtpHeaderSize = 48;
constexpr std::size_t FieldHeaderSize = 4; // type, then length of the whole field
constexpr std::size_t MinFieldSize = 16;   // RFC 7822 section 3
constexpr std::size_t UniqueIdSize = 32;
constexpr std::size_t NonceSize = 16;
constexpr std::uint8_t StratumKissOfDeath = 0;
constexpr char NtsNakCode[] = "NTSN"; // the Kiss-o'-Death code that asks for a new key exchange
// No request is longer, so that none needs fragmenting on any IPv6 path's minimum MTU.
constexpr std::size_t MaxRequestSize = 1280;

// One field as it stands in a message: its body still padded.
struct ExtensionField {
    std::uint16_t type = 0;
    std::size_t offset = 0; // from the start of the bytes split
    ByteView body;
};

// A field with `body` zero-padded to a whole word and to MinFieldSize.
Bytes EncodeField(FieldType type, ByteView body);
// The fields that exactly fill `fields`; nothing when they do not, or one is too short or not padded.
std::optional<std::vector<ExtensionField>> SplitFields(ByteView fields);

// The Authenticator's body: nonce and ciphertext each padded to a word,
// a nonce shorter than NonceSize padded further as if it had that length.
Bytes AuthenticatorBody(ByteView nonce, ByteView ciphertext);

// The datagram to send: the header, then Unique Identifier, Cookie,
// `placeholders` Cookie Placeholders as long as the cookie, and last the
// Authenticator sealing nothing over all that precedes it.
Bytes BuildRequest(ByteView header48, ByteView uniqueId, ByteView cookie, std::size_t placeholders,
                   const Aead &clientToServer, ByteView nonce);

// How many Cookie Placeholders a request with a cookie of `cookieSize` bytes
// may carry within MaxRequestSize.
std::size_t PlaceholdersThatFit(std::size_t cookieSize);

// An authentic reply's fresh cookies, taken from its encrypted fields; those
// over MaxCookieSize are left out and counted.
struct VerifiedReply {
    std::vector<Bytes> cookies;
    std::size_t oversizedCookies = 0;
};

enum class ReplyRejection {
    TooShort,               // not even an NTP header
    NoExtensionFields,
    MalformedFields,        // fields that do not fill the message, or encrypted ones that do not fill the plaintext
    UniqueIdMissing,
    UniqueIdMismatch,       // not the reply to our request
    NtsNak,                 // the server lost our cookie's key: drop the cookies, exchange keys again
    AuthenticatorMissing,
    AuthenticatorNotLast,
    MalformedAuthenticator,
    AuthenticationFailed,
};

// Whether `datagram` is the authentic reply to the request with
// `expectedUniqueId`; the caller still checks its header and originate timestamp.
std::variant<VerifiedReply, ReplyRejection> VerifyReply(ByteView datagram, ByteView expectedUniqueId,
                                                        const Aead &serverToClient);

// A Kiss-o'-Death "NTSN" echoing our Unique Identifier without an
// authenticator (RFC 8915 section 5.7). It proves nothing and gives no verdict.
bool IsNtsNak(ByteView datagram, ByteView expectedUniqueId);

// Bytes from the system's random source (getrandom) for transmit timestamps, unique
// identifiers and nonces; empty when none can be had.
Bytes RandomBytes(std::size_t count);

} // namespace Nts
