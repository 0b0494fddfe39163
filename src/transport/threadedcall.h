#pragma once

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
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
#include <vector>

// What becomes of a call's thread that has not finished when its owner goes.
enum class UnfinishedCall {
    Abandoned, // left to end on its own: work that cannot be interrupted and holds nothing of ours (a lookup)
    Joined,    // interrupted and waited for, so that nothing it holds outlives the owner (a key exchange)
};

// The one way blocking work (a name lookup, a key exchange) runs off the
// event loop's thread, answering on the owner's thread, and only while it is
// the latest call and has not been abandoned.
template <typename Result>
class ThreadedCall {
public:
    using Work = std::function<Result()>;
    using Done = std::function<void(Result)>;
    // What the call answers when no thread can be had for it, and why not.
    using CannotStart = std::function<Result(const std::string &why)>;

    // Answers on `owner`'s thread; `owner` holds this call and outlives nothing it started.
    explicit ThreadedCall(QObject *owner, UnfinishedCall unfinished = UnfinishedCall::Abandoned)
        : owner(owner)
        , unfinished(unfinished)
    {
    }
    ThreadedCall(const ThreadedCall &) = delete;
    ThreadedCall &operator=(const ThreadedCall &) = delete;
    ~ThreadedCall()
    {
        Cancel();
        // Every thread here has been interrupted: each ends as soon as its work notices.
        for (const auto &pending : running)
            pending->thread.join();
    }

    // Starts `work`; `done` runs later on the owner's thread, unless Start or
    // Cancel comes first or the owner goes. `interrupt`, when given, is run by
    // Cancel to make the work give up early. A joined call answers only once
    // its thread has ended, and with it everything the thread held.
    void Start(Work work, Done done, CannotStart cannotStart, std::function<void()> interrupt = {})
    {
        Cancel();
        JoinFinished();
        current = std::make_shared<Pending>();
        current->call = this;
        current->interrupt = std::move(interrupt);
        try {
            std::thread thread([pending = current, work = std::move(work), done] {
                try {
                    Result result = work();
                    const std::lock_guard lock(pending->mutex);
                    if (pending->call)
                        Deliver(pending, done, std::move(result));
                } catch (const std::bad_alloc &) {
                    // Nothing can be reported without memory; the owner's own deadline ends the wait.
                }
                pending->finished = true;
            });
            if (unfinished == UnfinishedCall::Joined) {
                current->thread = std::move(thread);
                running.push_back(current);
            } else {
                thread.detach();
            }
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
        std::atomic<bool> finished = false;
        std::thread thread; // a joined call's, touched only on the owner's thread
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
                    pending->call->Join(pending);
                    done(std::move(*shared));
                }
            },
            Qt::QueuedConnection);
    }

    // Waits for a joined call's thread, which has posted its answer and has only to end.
    void Join(const std::shared_ptr<Pending> &pending)
    {
        const auto found = std::find(running.begin(), running.end(), pending);
        if (found == running.end())
            return;
        pending->thread.join();
        running.erase(found);
    }

    // Threads of calls abandoned earlier that have ended meanwhile.
    void JoinFinished()
    {
        std::erase_if(running, [](const std::shared_ptr<Pending> &pending) {
            if (!pending->finished)
                return false;
            pending->thread.join();
            return true;
        });
    }

    QObject *const owner;
    const UnfinishedCall unfinished;
    std::shared_ptr<Pending> current;
    std::vector<std::shared_ptr<Pending>> running; // joined calls' threads not yet joined
};
