#pragma once

#include "bytes.h"
#include "keys.h"

#include <optional>
#include <vector>

// Authenticated encryption of NTS's NTP extension fields.
namespace Nts {

class Aead {
public:
    virtual ~Aead() = default;
    // The ciphertext, tag first, of `plaintext` under `nonce`, authenticating `associated` too;
    // empty only when the cipher cannot be had.
    virtual Bytes Seal(ByteView nonce, ByteView plaintext, ByteView associated) const = 0;
    // The plaintext, or nothing when the tag does not match.
    virtual std::optional<Bytes> Open(ByteView nonce, ByteView ciphertext, ByteView associated) const = 0;
};

constexpr std::size_t SivTagSize = 16; // the synthetic IV, first in the ciphertext

// RFC 5297's S2V: the synthetic IV of `components` and then `last` (the
// plaintext) under the key's first half; empty when CMAC cannot be had.
Bytes S2v(const SessionKey &key, const std::vector<ByteView> &components, ByteView last);

// AEAD_AES_SIV_CMAC_256 through OpenSSL's "AES-128-SIV". OpenSSL takes each
// associated-data component from one EVP update without output, so the nonce
// is passed as the last component before the plaintext (RFC 5297 section 3).
// OpenSSL's SIV skips an empty plaintext and then fails, so for one (every
// request has one) the tag is S2v's alone, which is all SIV makes of it.
// An empty associated-data component fails likewise; NTS never has one.
class AesSivCmac256 final : public Aead {
public:
    explicit AesSivCmac256(const SessionKey &key);

    Bytes Seal(ByteView nonce, ByteView plaintext, ByteView associated) const override;
    std::optional<Bytes> Open(ByteView nonce, ByteView ciphertext, ByteView associated) const override;

    // S2V over `components` (associated data, then any nonce) and the
    // plaintext: RFC 5297's own interface, for its test vectors.
    Bytes SealComponents(const std::vector<ByteView> &components, ByteView plaintext) const;
    std::optional<Bytes> OpenComponents(const std::vector<ByteView> &components, ByteView ciphertext) const;

private:
    SessionKey key; // its own copy, wiped with it
};

} // namespace Nts
