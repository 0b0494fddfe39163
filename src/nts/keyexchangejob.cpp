#include "keyexchangejob.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

KeyExchangeJob::KeyExchangeJob(QObject *parent)
    : QObject(parent)
{
}

void KeyExchangeJob::SetRunner(Runner replacement)
{
    runner = std::move(replacement);
}

void KeyExchangeJob::Cancel()
{
    call.Cancel();
}

void KeyExchangeJob::Start(const Nts::KeyExchangeRequest &request, Done done)
{
    // Shared by the exchange's thread, which polls it, and the call's interrupt, which raises it.
    auto cancel = std::make_shared<Nts::CancelToken>();
    call.Start(
        [request, run = runner, cancel]() -> Nts::KeyExchangeOutcome {
            try {
                return run(request, *cancel);
            } catch (const std::bad_alloc &) {
                // Said as such, rather than left to the session's deadline to pass for a timeout.
                return Nts::KeyExchangeFailure{Nts::KeyExchangeFailureKind::NoResources, std::strerror(ENOMEM), 0};
            }
        },
        std::move(done),
        [](const std::string &why) -> Nts::KeyExchangeOutcome {
            return Nts::KeyExchangeFailure{Nts::KeyExchangeFailureKind::NoResources, "スレッドを開始できません: " + why,
                                           0};
        },
               [cancel] { cancel->Cancel(); });
}
