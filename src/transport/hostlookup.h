#pragma once

#include "socketaddress.h"

#include <exchange/failure.h>

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// The addresses a host name stands for, or why there are none.
using LookupResult = std::variant<std::vector<SocketAddress>, Failure>;

// Asks the system's resolver (getaddrinfo) and waits for it: call off the user-interface thread.
LookupResult ResolveWithSystem(const std::string &host);

// The first of `addresses` a socket can send to (IPv4 only unless `dualStack`),
// or why there is none. Unspecified addresses (0.0.0.0, ::) name no server.
std::variant<SocketAddress, Failure> ChooseAddress(const std::vector<SocketAddress> &addresses, bool dualStack);

// Looks host names up on threads of their own, so the caller never waits for
// the resolver, however long it takes or if it never answers.
class HostLookup : public QObject {
    Q_OBJECT

public:
    using Resolver = std::function<LookupResult(const std::string &host)>;
    using Done = std::function<void(const LookupResult &result)>;

    explicit HostLookup(QObject *parent = nullptr);
    // An unfinished lookup is abandoned: its thread ends on its own, and nothing waits for it.
    ~HostLookup() override;

    // Replaces the system's resolver (tests). Called on the lookup's thread.
    void SetResolver(Resolver resolver);

    // Starts looking up `host`; `done` runs later on this object's thread,
    // unless Start or Cancel is called first or this object goes.
    void Start(const std::string &host, Done done);
    // Abandons the lookup under way, if any: its `done` never runs.
    void Cancel();

private:
    struct Pending;

    Resolver resolver = ResolveWithSystem;
    std::shared_ptr<Pending> current;
};
