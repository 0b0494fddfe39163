#pragma once

#include "bytes.h"
#include "keys.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The keys and cookies of each NTS server between checks: a cookie goes into
// one request only, and the replies bring new ones.
namespace Nts {

// A key-exchange server as the user named it: host text folded to lower
// case without a trailing dot or IPv6 brackets, and the key-exchange port.
struct ServerId {
    std::string host;
    std::uint16_t port = 0;

    static ServerId Of(std::string_view host, std::uint16_t port);
    auto operator<=>(const ServerId &) const = default;
};

// What one request needs: a cookie of its own and the keys it belongs to.
struct Ticket {
    Bytes cookie;
    std::shared_ptr<const SessionKeys> keys;
};

class CookieJar {
public:
    // Cookies kept per server, as many as a key exchange usually gives.
    static constexpr std::size_t CookiesKept = 8;

    // After a key exchange: its keys and cookies replace whatever the server had.
    void Store(const ServerId &server, SessionKeys keys, std::vector<Bytes> cookies);
    // After an authentic reply: its cookies join the server's, the oldest giving way beyond CookiesKept.
    void Add(const ServerId &server, std::vector<Bytes> cookies);
    // Removes one cookie for a request; nothing when none is left and a key exchange is due.
    std::optional<Ticket> Take(const ServerId &server);
    // Placeholders for the request just taken, so that its reply brings the server back to CookiesKept.
    std::size_t PlaceholdersWanted(const ServerId &server) const;
    // Drops the server's keys and cookies (an NTSN Kiss-o'-Death).
    void Forget(const ServerId &server);

    std::size_t CookieCount(const ServerId &server) const;

private:
    struct Entry {
        std::shared_ptr<const SessionKeys> keys;
        std::vector<Bytes> cookies; // oldest first
    };
    void Trim(Entry &entry);

    std::map<ServerId, Entry> entries;
};

} // namespace Nts
