// libFuzzer target for checking a server's NTS reply, with a fixed key and
// Unique Identifier. The first input byte picks the mode:
//   even: the rest is the datagram as it arrived;
//   odd:  the rest is a 48-byte header and then the plaintext of the
//         encrypted fields, sealed into an authentic reply here, so that the
//         fuzzer explores past the authenticator; the last two input bytes
//         also pick one byte of that reply to change.
// Besides crashes and sanitizer reports it traps on a verdict that
// contradicts the reply's making: an authentic reply refused (unless its
// encrypted fields are malformed), cookies that are not in the plaintext, an
// NTSN answer that is not one, and any changed authentic reply accepted.

#include <nts/extensionfields.h>
#include <nts/kerecords.h>

#include <support/fakentsreply.h>

#include "fuzzcheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace Nts;

namespace {
constexpr std::size_t ChangeSize = 2; // position of the byte to change, modulo the reply's length

Bytes Sequence(std::size_t size, std::uint8_t first)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::uint8_t(first + i);
    return bytes;
}

// The Unique Identifier the fuzz_ntsreply seeds' replies carry: 0x01, 0x02, ... 0x20.
const Bytes UniqueId = Sequence(UniqueIdSize, 0x01);
const AesSivCmac256 &ServerToClient()
{
    static const SessionKey key(Sequence(KeySize, 0x40));
    static const AesSivCmac256 aead(key);
    return aead;
}

bool Contains(ByteView haystack, const Bytes &needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

void CheckVerdict(ByteView datagram, const std::variant<VerifiedReply, ReplyRejection> &verified)
{
    if (const auto *reply = std::get_if<VerifiedReply>(&verified)) {
        FUZZ_CHECK(reply->cookies.size() <= MaxCookies);
        std::size_t total = 0;
        for (const Bytes &cookie : reply->cookies) {
            FUZZ_CHECK(cookie.size() <= MaxCookieSize);
            total += FieldHeaderSize + cookie.size();
        }
        FUZZ_CHECK(NtpHeaderSize + total <= datagram.size());
        return;
    }
    // An NTSN answer is one exactly when it echoes our identifier once and has no authenticator.
    const ReplyRejection rejection = std::get<ReplyRejection>(verified);
    const bool nak = IsNtsNak(datagram, UniqueId);
    if (rejection == ReplyRejection::NtsNak)
        FUZZ_CHECK(nak && datagram[1] == 0 && std::memcmp(datagram.data() + 12, NtsNakCode, 4) == 0);
    if (nak)
        FUZZ_CHECK(rejection == ReplyRejection::NtsNak || rejection == ReplyRejection::MalformedFields);
}

void CheckArrived(ByteView datagram)
{
    const auto verified = VerifyReply(datagram, UniqueId, ServerToClient());
    CheckVerdict(datagram, verified);
}

void CheckAuthentic(ByteView input)
{
    if (input.size() < NtpHeaderSize + ChangeSize)
        return;
    FakeNtsReply made;
    made.header.assign(input.begin(), input.begin() + NtpHeaderSize);
    made.clear = {EncodeField(FieldType::UniqueIdentifier, UniqueId)};
    made.encrypted.assign(input.begin() + NtpHeaderSize, input.end() - ChangeSize);
    const Bytes reply = made.Build(ServerToClient());

    const auto verified = VerifyReply(reply, UniqueId, ServerToClient());
    CheckVerdict(reply, verified);
    const bool wellFormed = SplitFields(made.encrypted).has_value();
    FUZZ_CHECK(std::holds_alternative<VerifiedReply>(verified) == wellFormed);
    if (!wellFormed) {
        FUZZ_CHECK(std::get<ReplyRejection>(verified) == ReplyRejection::MalformedFields);
    } else {
        for (const Bytes &cookie : std::get<VerifiedReply>(verified).cookies)
            FUZZ_CHECK(Contains(made.encrypted, cookie));
    }

    Bytes changed = reply;
    const std::size_t at = (std::size_t(input[input.size() - 2]) << 8 | input.back()) % changed.size();
    changed[at] ^= std::uint8_t(input[at % input.size()] | 1);
    FUZZ_CHECK(!std::holds_alternative<VerifiedReply>(VerifyReply(changed, UniqueId, ServerToClient())));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const ByteView rest(data + 1, size - 1);
    if (data[0] & 1)
        CheckAuthentic(rest);
    else
        CheckArrived(rest);
    return 0;
}
