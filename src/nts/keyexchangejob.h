#pragma once

#include "keyexchange.h"

#include <QObject>

#include <functional>
#include <memory>

// Runs key exchanges on threads of their own and answers on this object's
// thread, as HostLookup does for names: only the latest Start answers, and
// nothing answers once it is cancelled or this object is gone.
class KeyExchangeJob : public QObject {
    Q_OBJECT

public:
    using Runner = std::function<Nts::KeyExchangeOutcome(const Nts::KeyExchangeRequest &, const Nts::CancelToken &)>;
    using Done = std::function<void(Nts::KeyExchangeOutcome outcome)>;

    explicit KeyExchangeJob(QObject *parent = nullptr);
    // An unfinished exchange is cancelled and abandoned; nothing waits for its thread.
    ~KeyExchangeJob() override;

    // Replaces RunKeyExchange (tests). Called on the exchange's thread.
    void SetRunner(Runner runner);

    // Starts a key exchange; `done` runs later on this object's thread,
    // unless Start or Cancel is called first or this object goes.
    void Start(const Nts::KeyExchangeRequest &request, Done done);
    // Cancels the exchange under way, if any: its `done` never runs.
    void Cancel();

private:
    struct Pending;

    Runner runner = Nts::RunKeyExchange;
    std::shared_ptr<Pending> current;
};
