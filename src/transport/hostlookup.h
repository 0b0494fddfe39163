#pragma once

#include <platform/socketaddress.h>

#include "threadedcall.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

// Why a name has no addresses.
enum class LookupError {
    NotFound,            // the resolver knows no such name
    ResolverUnavailable, // the resolver did not answer
    ServerFailure,       // the resolver answered that it failed (SERVFAIL)
    NoAddressOfFamily,   // the name has no address of a family this machine uses
    CannotStart,         // no thread could be started for the lookup
    Other,               // the resolver failed otherwise
};

struct LookupFailure {
    LookupError kind;
    std::string detail; // the system's own text, for CannotStart and Other
};

// The addresses a host name stands for (without ports), or why there are none.
using LookupResult = std::variant<std::vector<SocketAddress>, LookupFailure>;

// Asks the system's resolver (getaddrinfo) and waits for it: call off the user-interface thread.
LookupResult ResolveWithSystem(const std::string &host);

// Looks host names up on threads of their own, so the caller never waits for
// the resolver, however long it takes or if it never answers.
class HostLookup : public QObject {
    Q_OBJECT

public:
    using Resolver = std::function<LookupResult(const std::string &host)>;
    using Done = std::function<void(const LookupResult &result)>;

    // An unfinished lookup is abandoned when this object goes: its thread ends
    // on its own, and nothing waits for it.
    explicit HostLookup(QObject *parent = nullptr);

    // Replaces the system's resolver (tests). Called on the lookup's thread.
    void SetResolver(Resolver resolver);

    // Starts looking up `host`; `done` runs later on this object's thread,
    // unless Start or Cancel is called first or this object goes. A thread
    // that cannot be started is a failure of kind CannotStart, reported alike.
    void Start(const std::string &host, Done done);
    // Abandons the lookup under way, if any: its `done` never runs.
    void Cancel();

private:
    Resolver resolver = ResolveWithSystem;
    ThreadedCall<LookupResult> call{this};
};
