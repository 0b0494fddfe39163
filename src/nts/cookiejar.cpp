#include "cookiejar.h"

#include <algorithm>

namespace Nts {

ServerId ServerId::Of(std::string_view host, std::uint16_t port)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.size() > 1 && host.back() == '.')
        host.remove_suffix(1);
    std::string folded(host);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return ServerId{std::move(folded), port};
}

void CookieJar::Store(const ServerId &server, SessionKeys keys, std::vector<Bytes> cookies)
{
    Entry &entry = entries[server];
    entry.keys = std::make_shared<const SessionKeys>(std::move(keys));
    entry.cookies = std::move(cookies);
    Trim(entry);
}

void CookieJar::Add(const ServerId &server, std::vector<Bytes> cookies)
{
    const auto found = entries.find(server);
    if (found == entries.end())
        return; // forgotten meanwhile: these cookies belong to keys we no longer hold
    for (Bytes &cookie : cookies)
        found->second.cookies.push_back(std::move(cookie));
    Trim(found->second);
}

std::optional<Ticket> CookieJar::Take(const ServerId &server)
{
    const auto found = entries.find(server);
    if (found == entries.end() || found->second.cookies.empty())
        return std::nullopt;
    // The oldest first, before the server's key rotation outdates it.
    std::vector<Bytes> &cookies = found->second.cookies;
    Ticket ticket{std::move(cookies.front()), found->second.keys};
    cookies.erase(cookies.begin());
    return ticket;
}

std::size_t CookieJar::PlaceholdersWanted(const ServerId &server) const
{
    // The reply brings one cookie for the one used, and one for each placeholder.
    const std::size_t held = CookieCount(server);
    return held + 1 >= CookiesKept ? 0 : CookiesKept - 1 - held;
}

void CookieJar::Forget(const ServerId &server)
{
    entries.erase(server);
}

std::size_t CookieJar::CookieCount(const ServerId &server) const
{
    const auto found = entries.find(server);
    return found == entries.end() ? 0 : found->second.cookies.size();
}

void CookieJar::Trim(Entry &entry)
{
    if (entry.cookies.size() > CookiesKept)
        entry.cookies.erase(entry.cookies.begin(), entry.cookies.end() - std::ptrdiff_t(CookiesKept));
}

} // namespace Nts
