#pragma once

#include "bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>

typedef struct ssl_st SSL;

// The C2S and S2C keys of an NTS association, exported from the key
// exchange's TLS session (RFC 8915 section 5.1).
namespace Nts {

constexpr std::size_t KeySize = 32; // AEAD_AES_SIV_CMAC_256
constexpr char ExporterLabel[] = "EXPORTER-network-time-security";

enum class Direction : std::uint8_t { ClientToServer = 0, ServerToClient = 1 };

// A secret key: moved, never copied, printed or streamed, and wiped when it goes.
class SessionKey {
public:
    SessionKey() = default;
    explicit SessionKey(ByteView bytes); // the first KeySize bytes, zeros for any missing
    SessionKey(SessionKey &&other) noexcept;
    SessionKey &operator=(SessionKey &&other) noexcept;
    SessionKey(const SessionKey &) = delete;
    SessionKey &operator=(const SessionKey &) = delete;
    ~SessionKey();

    // Only for handing to the cipher.
    ByteView Material() const { return bytes; }

    friend std::ostream &operator<<(std::ostream &, const SessionKey &) = delete;

private:
    void Wipe();

    std::array<std::uint8_t, KeySize> bytes{};
};

struct SessionKeys {
    SessionKey clientToServer;
    SessionKey serverToClient;
};

// The exporter's context: the protocol id, the AEAD id and the direction.
std::array<std::uint8_t, 5> ExporterContext(std::uint16_t protocol, std::uint16_t aead, Direction direction);

// Both keys of NTPv4 with `aead` from an established TLS 1.3 session; nothing when the export fails.
std::optional<SessionKeys> ExportKeys(SSL *ssl, std::uint16_t aead);

} // namespace Nts
