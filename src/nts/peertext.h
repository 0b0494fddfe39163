#pragma once

#include <string>

// Text that came from a server (a certificate's names): kept as the bytes
// it was, and shown only through Showable(), never used as a name, a path
// or a format.
namespace Nts {

class PeerText {
public:
    PeerText() = default;
    explicit PeerText(std::string bytes)
        : bytes(std::move(bytes))
    {
    }

    const std::string &Raw() const { return bytes; }
    // The text as UTF-8 with each control character as the log shows it
    // (platform/characters.h), and each byte that is not part of a
    // well-formed UTF-8 sequence, as ".".
    std::string Showable() const;

    bool operator==(const PeerText &) const = default;

private:
    std::string bytes;
};

} // namespace Nts
