#pragma once

#include <nts/extensionfields.h>

#include <vector>

// A server's NTS reply, built as RFC 8915 section 5.7 has servers build them,
// for the tests and the fuzzer: the header, the fields in the clear, the
// Authenticator sealing `encrypted` over all that, then any fields after it
// (which an honest server never sends). Plain C++.
struct FakeNtsReply {
    Nts::Bytes header;                // 48 bytes
    std::vector<Nts::Bytes> clear;    // encoded fields before the Authenticator
    Nts::Bytes encrypted;             // the plaintext of the encrypted fields
    Nts::Bytes nonce = Nts::Bytes(Nts::NonceSize, 0x5A);
    std::vector<Nts::Bytes> after;    // encoded fields after the Authenticator

    Nts::Bytes Build(const Nts::Aead &serverToClient) const
    {
        Nts::Bytes datagram = header;
        for (const Nts::Bytes &field : clear)
            Nts::Append(datagram, field);
        const Nts::Bytes ciphertext = serverToClient.Seal(nonce, encrypted, datagram);
        Nts::Append(datagram,
                    Nts::EncodeField(Nts::FieldType::Authenticator, Nts::AuthenticatorBody(nonce, ciphertext)));
        for (const Nts::Bytes &field : after)
            Nts::Append(datagram, field);
        return datagram;
    }

    // The encrypted fields of a reply that brings `cookies`.
    static Nts::Bytes CookieFields(const std::vector<Nts::Bytes> &cookies)
    {
        Nts::Bytes fields;
        for (const Nts::Bytes &cookie : cookies)
            Nts::Append(fields, Nts::EncodeField(Nts::FieldType::Cookie, cookie));
        return fields;
    }
};
