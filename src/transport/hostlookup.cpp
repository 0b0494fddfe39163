#include "hostlookup.h"

#include <cerrno>
#include <cstring>

#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>

namespace {
// getaddrinfo says EAI_AGAIN both when the resolver never answered and when it
// answered SERVFAIL: ask it once more, directly, to tell the two apart.
LookupError WhyTryAgain(const std::string &host)
{
    struct __res_state state = {};
    if (res_ninit(&state) != 0)
        return LookupError::ResolverUnavailable;
    unsigned char answer[NS_PACKETSZ] = {};
    res_nquery(&state, host.c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
    res_nclose(&state);
    // Untouched on a timeout; on an answer, its header's QR bit and RCODE.
    const bool answered = (answer[2] & 0x80) != 0;
    const int rcode = answer[3] & 0x0F;
    return answered && rcode == ns_r_servfail ? LookupError::ServerFailure : LookupError::ResolverUnavailable;
}
} // namespace

LookupResult ResolveWithSystem(const std::string &host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    switch (status) {
    case 0:
        break;
    case EAI_NONAME:
    case EAI_NODATA:
        return LookupFailure{LookupError::NotFound, {}};
    case EAI_AGAIN:
        return LookupFailure{WhyTryAgain(host), {}};
    case EAI_FAIL:
        return LookupFailure{LookupError::ServerFailure, {}};
    case EAI_ADDRFAMILY:
        return LookupFailure{LookupError::NoAddressOfFamily, {}};
    case EAI_SYSTEM:
        return LookupFailure{LookupError::Other, std::strerror(errno)};
    default:
        return LookupFailure{LookupError::Other, gai_strerror(status)};
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next)
        addresses.push_back(SocketAddress::FromSockaddr(entry->ai_addr, entry->ai_addrlen));
    freeaddrinfo(found);
    return addresses;
}

HostLookup::HostLookup(QObject *parent)
    : QObject(parent)
{
}

void HostLookup::SetResolver(Resolver replacement)
{
    resolver = std::move(replacement);
}

void HostLookup::Cancel()
{
    call.Cancel();
}

void HostLookup::Start(const std::string &host, Done done)
{
    call.Start([host, resolve = resolver] { return resolve(host); }, std::move(done),
               [](const std::string &why) -> LookupResult { return LookupFailure{LookupError::CannotStart, why}; });
}
