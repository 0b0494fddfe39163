#include "hostlookup.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>

// What the lookup's thread shares with the object that started it.
struct HostLookup::Pending {
    std::mutex mutex;
    HostLookup *owner = nullptr; // null once abandoned
};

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

HostLookup::~HostLookup()
{
    Cancel();
}

void HostLookup::SetResolver(Resolver replacement)
{
    resolver = std::move(replacement);
}

void HostLookup::Cancel()
{
    if (!current)
        return;
    const std::lock_guard lock(current->mutex);
    current->owner = nullptr;
    current.reset();
}

void HostLookup::Deliver(const std::shared_ptr<Pending> &pending, Done done, LookupResult result)
{
    QMetaObject::invokeMethod(
        pending->owner,
        [pending, done = std::move(done), result = std::move(result)] {
            // A Start after this result was posted has made it stale.
            if (pending->owner && pending->owner->current == pending) {
                pending->owner->current.reset();
                done(result);
            }
        },
        Qt::QueuedConnection);
}

void HostLookup::Start(const std::string &host, Done done)
{
    Cancel();
    current = std::make_shared<Pending>();
    current->owner = this;
    try {
        // Detached: a resolver that never answers must not hold up a new lookup or the program's exit.
        std::thread([pending = current, host, resolve = resolver, done] {
            LookupResult result = resolve(host);
            const std::lock_guard lock(pending->mutex);
            if (pending->owner)
                Deliver(pending, done, std::move(result));
        }).detach();
    } catch (const std::system_error &error) {
        Deliver(current, std::move(done), LookupFailure{LookupError::CannotStart, error.code().message()});
    } catch (const std::bad_alloc &) {
        Deliver(current, std::move(done), LookupFailure{LookupError::CannotStart, std::strerror(ENOMEM)});
    }
}
