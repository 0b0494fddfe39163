#include "keys.h"

#include "kerecords.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace Nts {

SessionKey::SessionKey(ByteView material)
{
    std::copy_n(material.begin(), std::min(material.size(), bytes.size()), bytes.begin());
}

SessionKey::SessionKey(SessionKey &&other) noexcept
    : bytes(other.bytes)
{
    other.Wipe();
}

SessionKey &SessionKey::operator=(SessionKey &&other) noexcept
{
    if (this != &other) {
        bytes = other.bytes;
        other.Wipe();
    }
    return *this;
}

SessionKey::~SessionKey()
{
    Wipe();
}

void SessionKey::Wipe()
{
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

std::array<std::uint8_t, 5> ExporterContext(std::uint16_t protocol, std::uint16_t aead, Direction direction)
{
    return {std::uint8_t(protocol >> 8), std::uint8_t(protocol), std::uint8_t(aead >> 8), std::uint8_t(aead),
            std::uint8_t(direction)};
}

std::optional<SessionKeys> ExportKeys(SSL *ssl, std::uint16_t aead)
{
    const auto exportOne = [&](Direction direction) -> std::optional<SessionKey> {
        std::array<std::uint8_t, KeySize> material{};
        const auto context = ExporterContext(ProtocolNtpv4, aead, direction);
        const bool exported = SSL_export_keying_material(ssl, material.data(), material.size(), ExporterLabel,
                                                         sizeof ExporterLabel - 1, context.data(), context.size(), 1)
            == 1;
        std::optional<SessionKey> key;
        if (exported)
            key.emplace(material);
        OPENSSL_cleanse(material.data(), material.size());
        return key;
    };
    std::optional<SessionKey> c2s = exportOne(Direction::ClientToServer);
    std::optional<SessionKey> s2c = exportOne(Direction::ServerToClient);
    if (!c2s || !s2c)
        return std::nullopt;
    return SessionKeys{std::move(*c2s), std::move(*s2c)};
}

} // namespace Nts
