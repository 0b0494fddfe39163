#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The server's host and port as the user typed them, checked before anything
// is looked up or sent. Full-width forms and internationalised names are
// converted before this (src/check/serverinputnormalisation.h): here a name is
// ASCII, as the resolver takes it.

struct ServerInput {
    std::string host;   // blanks around it removed, brackets around an IPv6 literal too
    std::uint16_t port; // 1..65535
};

// The description of a host that carries a port, which the window's port field takes.
inline constexpr char HostPortHint[] = "host:port は使えません。ポート番号欄に入力してください";

// The checked input, or the description of what is wrong with it: a host
// that cannot name a server (a URL, host:port, a stray bracket, an
// unspecified address, a name too long or with an empty or overlong label)
// is refused here, before any lookup.
std::variant<ServerInput, std::string> CheckServerInput(std::string_view host, std::string_view port);

// Decimal text (leading zeros allowed) whose value is `lowest`..65535.
std::optional<std::uint16_t> ParsePort(std::string_view text, std::uint16_t lowest);

// Blanks (space and tab) removed at both ends.
std::string_view Trimmed(std::string_view text);

// DNS's limits on a name (RFC 1035 §2.3.4), in octets, without a final dot.
inline constexpr std::size_t MaxNameOctets = 253;
inline constexpr std::size_t MaxLabelOctets = 63;
