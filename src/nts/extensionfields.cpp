#include "extensionfields.h"

#include "kerecords.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Nts {

namespace {
constexpr std::size_t StratumAt = 1;
constexpr std::size_t ReferenceIdAt = 12;
constexpr std::size_t AuthenticatorLengthsSize = 4; // nonce length, ciphertext length

bool IsType(const ExtensionField &field, FieldType type)
{
    return field.type == std::uint16_t(type);
}

bool Equal(ByteView a, ByteView b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

struct Authenticator {
    ByteView nonce;
    ByteView ciphertext;
};

std::optional<Authenticator> ReadAuthenticator(ByteView body)
{
    if (body.size() < AuthenticatorLengthsSize)
        return std::nullopt;
    const std::size_t nonceLength = ReadBe16(body, 0);
    const std::size_t ciphertextLength = ReadBe16(body, 2);
    const std::size_t ciphertextAt = AuthenticatorLengthsSize + PaddedToWord(nonceLength);
    if (nonceLength == 0 || ciphertextLength < SivTagSize
        || ciphertextAt + PaddedToWord(ciphertextLength) > body.size())
        return std::nullopt;
    // The padding is outside what the tag covers: only zeros, so that no byte of an authentic reply can change.
    const auto zero = [](std::uint8_t byte) { return byte == 0; };
    if (!std::all_of(body.begin() + AuthenticatorLengthsSize + nonceLength, body.begin() + ciphertextAt, zero)
        || !std::all_of(body.begin() + ciphertextAt + ciphertextLength, body.end(), zero))
        return std::nullopt;
    return Authenticator{body.subspan(AuthenticatorLengthsSize, nonceLength),
                         body.subspan(ciphertextAt, ciphertextLength)};
}

const ExtensionField *FindOnly(const std::vector<ExtensionField> &fields, FieldType type, bool *repeated)
{
    const ExtensionField *found = nullptr;
    for (const ExtensionField &field : fields) {
        if (!IsType(field, type))
            continue;
        if (found)
            *repeated = true;
        found = &field;
    }
    return found;
}

bool HasType(const std::vector<ExtensionField> &fields, FieldType type)
{
    return std::any_of(fields.begin(), fields.end(), [&](const ExtensionField &f) { return IsType(f, type); });
}

bool EchoesUniqueId(const std::vector<ExtensionField> &fields, ByteView expectedUniqueId)
{
    return std::any_of(fields.begin(), fields.end(), [&](const ExtensionField &field) {
        return IsType(field, FieldType::UniqueIdentifier) && Equal(field.body, expectedUniqueId);
    });
}
} // namespace

Bytes EncodeField(FieldType type, ByteView body)
{
    const std::size_t length = std::max(MinFieldSize, FieldHeaderSize + PaddedToWord(body.size()));
    Bytes field;
    field.reserve(length);
    AppendBe16(field, std::uint16_t(type));
    AppendBe16(field, std::uint16_t(length));
    Append(field, body);
    field.resize(length);
    return field;
}

std::optional<std::vector<ExtensionField>> SplitFields(ByteView fields)
{
    std::vector<ExtensionField> split;
    std::size_t at = 0;
    while (at < fields.size()) {
        if (fields.size() - at < FieldHeaderSize)
            return std::nullopt;
        const std::size_t length = ReadBe16(fields, at + 2);
        if (length < MinFieldSize || length % 4 != 0 || length > fields.size() - at)
            return std::nullopt;
        split.push_back({ReadBe16(fields, at), at, fields.subspan(at + FieldHeaderSize, length - FieldHeaderSize)});
        at += length;
    }
    return split;
}

Bytes AuthenticatorBody(ByteView nonce, ByteView ciphertext)
{
    Bytes body;
    AppendBe16(body, std::uint16_t(nonce.size()));
    AppendBe16(body, std::uint16_t(ciphertext.size()));
    Append(body, nonce);
    body.resize(AuthenticatorLengthsSize + PaddedToWord(nonce.size()));
    Append(body, ciphertext);
    body.resize(AuthenticatorLengthsSize + PaddedToWord(std::max(nonce.size(), NonceSize))
                + PaddedToWord(ciphertext.size()));
    return body;
}

Bytes BuildRequest(ByteView header48, ByteView uniqueId, ByteView cookie, std::size_t placeholders,
                   const Aead &clientToServer, ByteView nonce)
{
    Bytes datagram(header48.begin(), header48.end());
    Append(datagram, EncodeField(FieldType::UniqueIdentifier, uniqueId));
    Append(datagram, EncodeField(FieldType::Cookie, cookie));
    const Bytes placeholderBody(cookie.size(), 0);
    for (std::size_t i = 0; i < placeholders; ++i)
        Append(datagram, EncodeField(FieldType::CookiePlaceholder, placeholderBody));
    const Bytes ciphertext = clientToServer.Seal(nonce, {}, datagram);
    Append(datagram, EncodeField(FieldType::Authenticator, AuthenticatorBody(nonce, ciphertext)));
    return datagram;
}

std::size_t PlaceholdersThatFit(std::size_t cookieSize)
{
    // The Authenticator seals nothing: its ciphertext is the tag alone.
    const std::size_t authenticatorSize = FieldHeaderSize + AuthenticatorLengthsSize + NonceSize + SivTagSize;
    const std::size_t cookieFieldSize = std::max(MinFieldSize, FieldHeaderSize + PaddedToWord(cookieSize));
    const std::size_t fixed = NtpHeaderSize + FieldHeaderSize + UniqueIdSize + cookieFieldSize + authenticatorSize;
    return fixed >= MaxRequestSize ? 0 : (MaxRequestSize - fixed) / cookieFieldSize;
}

std::variant<VerifiedReply, ReplyRejection> VerifyReply(ByteView datagram, ByteView expectedUniqueId,
                                                        const Aead &serverToClient)
{
    if (datagram.size() < NtpHeaderSize)
        return ReplyRejection::TooShort;
    if (datagram.size() == NtpHeaderSize)
        return ReplyRejection::NoExtensionFields;
    const std::optional<std::vector<ExtensionField>> fields = SplitFields(datagram.subspan(NtpHeaderSize));
    if (!fields)
        return ReplyRejection::MalformedFields;

    bool repeated = false;
    const ExtensionField *uniqueId = FindOnly(*fields, FieldType::UniqueIdentifier, &repeated);
    const ExtensionField *authenticator = FindOnly(*fields, FieldType::Authenticator, &repeated);
    if (repeated)
        return ReplyRejection::MalformedFields;
    if (!uniqueId)
        return ReplyRejection::UniqueIdMissing;
    if (!Equal(uniqueId->body, expectedUniqueId))
        return ReplyRejection::UniqueIdMismatch;
    if (!authenticator)
        return IsNtsNak(datagram, expectedUniqueId) ? ReplyRejection::NtsNak : ReplyRejection::AuthenticatorMissing;
    if (authenticator != &fields->back())
        return ReplyRejection::AuthenticatorNotLast;
    const std::optional<Authenticator> sealed = ReadAuthenticator(authenticator->body);
    if (!sealed)
        return ReplyRejection::MalformedAuthenticator;

    const std::size_t authenticatorAt = NtpHeaderSize + authenticator->offset;
    const std::optional<Bytes> plaintext =
        serverToClient.Open(sealed->nonce, sealed->ciphertext, datagram.first(authenticatorAt));
    if (!plaintext)
        return ReplyRejection::AuthenticationFailed;
    const std::optional<std::vector<ExtensionField>> encrypted = SplitFields(*plaintext);
    if (!encrypted)
        return ReplyRejection::MalformedFields;

    VerifiedReply reply;
    for (const ExtensionField &field : *encrypted) {
        if (!IsType(field, FieldType::Cookie))
            continue;
        // Kept, it would go back in a request too long for the path.
        if (field.body.size() > MaxCookieSize)
            ++reply.oversizedCookies;
        else if (reply.cookies.size() < MaxCookies)
            reply.cookies.emplace_back(field.body.begin(), field.body.end());
    }
    return reply;
}

bool IsNtsNak(ByteView datagram, ByteView expectedUniqueId)
{
    if (datagram.size() <= NtpHeaderSize || datagram[StratumAt] != StratumKissOfDeath
        || std::memcmp(datagram.data() + ReferenceIdAt, NtsNakCode, 4) != 0)
        return false;
    const std::optional<std::vector<ExtensionField>> fields = SplitFields(datagram.subspan(NtpHeaderSize));
    return fields && EchoesUniqueId(*fields, expectedUniqueId) && !HasType(*fields, FieldType::Authenticator);
}

Bytes RandomBytes(std::size_t count)
{
    Bytes bytes(count);
    // The kernel's pool, once it is initialised; a signal may cut a call short.
    for (std::size_t filled = 0; filled < count;) {
        const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno != EINTR)
            return {};
        if (got > 0)
            filled += std::size_t(got);
    }
    return bytes;
}

} // namespace Nts
