#pragma once

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// The one way blocking work (a name lookup, a key exchange) runs off the
// event loop's thread: on a detached thread, so that work that never ends
// holds up nothing, answering on the owner's thread, and only while it is
// the latest call and has not been abandoned.
template <typename Result>
class ThreadedCall {
public:
    using Work = std::function<Result()>;
    using Done = std::function<void(Result)>;
    // What the call answers when no thread can be had for it, and why not.
    using CannotStart = std::function<Result(const std::string &why)>;

    // Answers on `owner`'s thread; `owner` holds this call and outlives nothing it started.
    explicit ThreadedCall(QObject *owner)
        : owner(owner)
    {
    }
    ThreadedCall(const ThreadedCall &) = delete;
    ThreadedCall &operator=(const ThreadedCall &) = delete;
    ~ThreadedCall() { Cancel(); }

    // Starts `work`; `done` runs later on the owner's thread, unless Start or
    // Cancel comes first or the owner goes. `interrupt`, when given, is run by
    // Cancel to make the work give up early.
    void Start(Work work, Done done, CannotStart cannotStart, std::function<void()> interrupt = {})
    {
        Cancel();
        current = std::make_shared<Pending>();
        current->call = this;
        current->interrupt = std::move(interrupt);
        try {
            std::thread([pending = current, work = std::move(work), done] {
                try {
                    Result result = work();
                    const std::lock_guard lock(pending->mutex);
                    if (pending->call)
                        Deliver(pending, done, std::move(result));
                } catch (const std::bad_alloc &) {
                    // Nothing can be reported without memory; the owner's own deadline ends the wait.
                }
            }).detach();
        } catch (const std::system_error &error) {
            Deliver(current, std::move(done), cannotStart(error.code().message()));
        } catch (const std::bad_alloc &) {
            Deliver(current, std::move(done), cannotStart(std::strerror(ENOMEM)));
        }
    }

    // Abandons the call under way, if any: its `done` never runs.
    void Cancel()
    {
        if (!current)
            return;
        const std::lock_guard lock(current->mutex);
        current->call = nullptr;
        if (current->interrupt)
            current->interrupt();
        current.reset();
    }

private:
    // What the call's thread shares with the object that started it.
    struct Pending {
        std::mutex mutex;
        ThreadedCall *call = nullptr; // null once abandoned
        std::function<void()> interrupt;
    };

    static void Deliver(const std::shared_ptr<Pending> &pending, Done done, Result result)
    {
        // The result is shared, so that a result that can only be moved (keys) makes the trip.
        auto shared = std::make_shared<Result>(std::move(result));
        QMetaObject::invokeMethod(
            pending->call->owner,
            [pending, done = std::move(done), shared] {
                // A Start after this result was posted has made it stale.
                if (pending->call && pending->call->current == pending) {
                    pending->call->current.reset();
                    done(std::move(*shared));
                }
            },
            Qt::QueuedConnection);
    }

    QObject *const owner;
    std::shared_ptr<Pending> current;
};
