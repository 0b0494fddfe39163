#pragma once

#include "keyexchange.h"

#include <transport/threadedcall.h>

#include <QObject>

#include <functional>
#include <memory>

// Runs key exchanges on threads of their own and answers on this object's
// thread, as HostLookup does for names: only the latest Start answers, and
// nothing answers once it is cancelled or this object is gone. Unlike a
// lookup, no exchange's thread outlives this object.
class KeyExchangeJob : public QObject {
    Q_OBJECT

public:
    using Runner = std::function<Nts::KeyExchangeOutcome(const Nts::KeyExchangeRequest &, const Nts::CancelToken &)>;
    using Done = std::function<void(Nts::KeyExchangeOutcome outcome)>;

    // An unfinished exchange is cancelled when this object goes, and waited
    // for: its TLS objects are freed before the destructor returns.
    explicit KeyExchangeJob(QObject *parent = nullptr);

    // Replaces RunKeyExchange (tests). Called on the exchange's thread.
    void SetRunner(Runner runner);

    // Starts a key exchange; `done` runs later on this object's thread, once
    // the exchange's thread has ended, unless Start or Cancel is called first
    // or this object goes.
    void Start(const Nts::KeyExchangeRequest &request, Done done);
    // Cancels the exchange under way, if any: its `done` never runs.
    void Cancel();

private:
    Runner runner = Nts::RunKeyExchange;
    ThreadedCall<Nts::KeyExchangeOutcome> call{this, UnfinishedCall::Joined};
};
