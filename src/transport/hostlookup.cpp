#include "hostlookup.h"

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <netdb.h>

// What the lookup's thread shares with the object that started it.
struct HostLookup::Pending {
    std::mutex mutex;
    HostLookup *owner = nullptr; // null once abandoned
};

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
        return Failure{FailureKind::NameNotFound, {}};
    case EAI_AGAIN:
        return Failure{FailureKind::ResolverUnreachable, {}};
    case EAI_ADDRFAMILY:
        return Failure{FailureKind::NoUsableAddress, {}};
    case EAI_SYSTEM:
        return Failure{FailureKind::OtherLookupError, std::strerror(errno)};
    default:
        return Failure{FailureKind::OtherLookupError, gai_strerror(status)};
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next)
        addresses.push_back(SocketAddress::FromSockaddr(entry->ai_addr, entry->ai_addrlen));
    freeaddrinfo(found);
    return addresses;
}

std::variant<SocketAddress, Failure> ChooseAddress(const std::vector<SocketAddress> &addresses, bool dualStack)
{
    bool onlyUnspecified = !addresses.empty();
    for (const SocketAddress &address : addresses) {
        if (address.IsUnspecified())
            continue;
        onlyUnspecified = false;
        if (dualStack || address.IsIPv4())
            return address;
    }
    return Failure{onlyUnspecified ? FailureKind::UnspecifiedAddress : FailureKind::NoUsableAddress, {}};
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

void HostLookup::Start(const std::string &host, Done done)
{
    Cancel();
    current = std::make_shared<Pending>();
    current->owner = this;
    // Detached: a resolver that never answers must not hold up a new lookup or the program's exit.
    std::thread([pending = current, host, resolve = resolver, done = std::move(done)] {
        LookupResult result = resolve(host);
        const std::lock_guard lock(pending->mutex);
        if (!pending->owner)
            return;
        QMetaObject::invokeMethod(
            pending->owner,
            [pending, done, result = std::move(result)] {
                // A Start after this result was posted has made it stale.
                if (pending->owner && pending->owner->current == pending) {
                    pending->owner->current.reset();
                    done(result);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}
