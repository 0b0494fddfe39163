#include "keyexchangejob.h"

#include <QMetaObject>

#include <mutex>
#include <thread>

// What the exchange's thread shares with the object that started it.
struct KeyExchangeJob::Pending {
    std::mutex mutex;
    KeyExchangeJob *owner = nullptr; // null once abandoned
    Nts::CancelToken cancel;
};

KeyExchangeJob::KeyExchangeJob(QObject *parent)
    : QObject(parent)
{
}

KeyExchangeJob::~KeyExchangeJob()
{
    Cancel();
}

void KeyExchangeJob::SetRunner(Runner replacement)
{
    runner = std::move(replacement);
}

void KeyExchangeJob::Cancel()
{
    if (!current)
        return;
    const std::lock_guard lock(current->mutex);
    current->owner = nullptr;
    current->cancel.Cancel();
    current.reset();
}

void KeyExchangeJob::Start(const Nts::KeyExchangeRequest &request, Done done)
{
    Cancel();
    current = std::make_shared<Pending>();
    current->owner = this;
    // Detached: a server that never answers must not hold up a new exchange or the program's exit.
    std::thread([pending = current, request, run = runner, done = std::move(done)] {
        auto outcome = std::make_shared<Nts::KeyExchangeOutcome>(run(request, pending->cancel));
        const std::lock_guard lock(pending->mutex);
        if (!pending->owner)
            return;
        QMetaObject::invokeMethod(
            pending->owner,
            [pending, done, outcome] {
                // A Start after this outcome was posted has made it stale.
                if (pending->owner && pending->owner->current == pending) {
                    pending->owner->current.reset();
                    done(std::move(*outcome));
                }
            },
            Qt::QueuedConnection);
    }).detach();
}
