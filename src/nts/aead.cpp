#include "aead.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <memory>

namespace Nts {

namespace {
struct CipherFree {
    void operator()(EVP_CIPHER *cipher) const { EVP_CIPHER_free(cipher); }
};
struct MacFree {
    void operator()(EVP_MAC *mac) const { EVP_MAC_free(mac); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX *context) const { EVP_MAC_CTX_free(context); }
};
struct ContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

const EVP_CIPHER *Siv()
{
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-128-SIV", nullptr));
    return cipher.get();
}

using Block = std::array<std::uint8_t, SivTagSize>;

// AES-CMAC under `key` (16 bytes) of `message`.
std::optional<Block> Cmac(ByteView key, ByteView message)
{
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "CMAC", nullptr));
    if (!mac)
        return std::nullopt;
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(mac.get()));
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM parameters[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                     OSSL_PARAM_construct_end()};
    Block out{};
    std::size_t length = 0;
    if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1
        || EVP_MAC_update(context.get(), message.data(), message.size()) != 1
        || EVP_MAC_final(context.get(), out.data(), &length, out.size()) != 1 || length != out.size())
        return std::nullopt;
    return out;
}

// Doubling in GF(2^128), as S2V does between components.
Block Doubled(const Block &block)
{
    Block out{};
    for (std::size_t i = 0; i < block.size(); ++i)
        out[i] = std::uint8_t(block[i] << 1 | (i + 1 < block.size() ? block[i + 1] >> 7 : 0));
    if (block[0] & 0x80)
        out.back() ^= 0x87;
    return out;
}

void Xor(Block &into, const Block &other)
{
    for (std::size_t i = 0; i < into.size(); ++i)
        into[i] ^= other[i];
}

// Runs S2V and CTR over the components and `input`; false on any failure, a
// wrong tag included when opening with `tag` set. OpenSSL skips an empty
// update, which would leave an empty component out of S2V: refused instead.
bool Run(const SessionKey &key, bool seal, const std::vector<ByteView> &components, ByteView input,
         unsigned char *output, unsigned char *tag)
{
    const auto isEmpty = [](ByteView bytes) { return bytes.empty(); };
    if (input.empty() || std::any_of(components.begin(), components.end(), isEmpty))
        return false;
    const std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context(EVP_CIPHER_CTX_new());
    if (!context || !Siv()
        || EVP_CipherInit_ex2(context.get(), Siv(), key.Material().data(), nullptr, seal ? 1 : 0, nullptr) != 1)
        return false;
    if (!seal && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(SivTagSize), tag) != 1)
        return false;
    int length = 0;
    for (const ByteView component : components) {
        if (EVP_CipherUpdate(context.get(), nullptr, &length, component.data(), int(component.size())) != 1)
            return false;
    }
    if (EVP_CipherUpdate(context.get(), output, &length, input.data(), int(input.size())) != 1
        || EVP_CipherFinal_ex(context.get(), nullptr, &length) != 1)
        return false;
    return !seal || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(SivTagSize), tag) == 1;
}
} // namespace

Bytes S2v(const SessionKey &key, const std::vector<ByteView> &components, ByteView last)
{
    const ByteView macKey = key.Material().first(KeySize / 2);
    std::optional<Block> d = Cmac(macKey, Block{});
    for (const ByteView component : components) {
        const std::optional<Block> mac = Cmac(macKey, component);
        if (!d || !mac)
            return {};
        d = Doubled(*d);
        Xor(*d, *mac);
    }
    if (!d)
        return {};
    Bytes t(last.begin(), last.end());
    if (last.size() >= SivTagSize) {
        for (std::size_t i = 0; i < SivTagSize; ++i)
            t[last.size() - SivTagSize + i] ^= (*d)[i];
    } else {
        Block padded{};
        std::copy(last.begin(), last.end(), padded.begin());
        padded[last.size()] = 0x80;
        Block doubled = Doubled(*d);
        Xor(doubled, padded);
        t.assign(doubled.begin(), doubled.end());
    }
    const std::optional<Block> v = Cmac(macKey, t);
    return v ? Bytes(v->begin(), v->end()) : Bytes{};
}

AesSivCmac256::AesSivCmac256(const SessionKey &key)
    : key(key.Material())
{
}

Bytes AesSivCmac256::Seal(ByteView nonce, ByteView plaintext, ByteView associated) const
{
    return SealComponents({associated, nonce}, plaintext);
}

std::optional<Bytes> AesSivCmac256::Open(ByteView nonce, ByteView ciphertext, ByteView associated) const
{
    return OpenComponents({associated, nonce}, ciphertext);
}

Bytes AesSivCmac256::SealComponents(const std::vector<ByteView> &components, ByteView plaintext) const
{
    if (plaintext.empty())
        return S2v(key, components, plaintext);
    Bytes sealed(SivTagSize + plaintext.size());
    if (!Run(key, true, components, plaintext, sealed.data() + SivTagSize, sealed.data()))
        return {};
    return sealed;
}

std::optional<Bytes> AesSivCmac256::OpenComponents(const std::vector<ByteView> &components,
                                                   ByteView ciphertext) const
{
    if (ciphertext.size() < SivTagSize)
        return std::nullopt;
    if (ciphertext.size() == SivTagSize) {
        const Bytes expected = S2v(key, components, {});
        if (expected.size() != SivTagSize || CRYPTO_memcmp(expected.data(), ciphertext.data(), SivTagSize) != 0)
            return std::nullopt;
        return Bytes{};
    }
    unsigned char tag[SivTagSize];
    std::copy_n(ciphertext.begin(), SivTagSize, tag);
    Bytes plaintext(ciphertext.size() - SivTagSize);
    if (!Run(key, false, components, ciphertext.subspan(SivTagSize), plaintext.data(), tag))
        return std::nullopt;
    return plaintext;
}

} // namespace Nts
